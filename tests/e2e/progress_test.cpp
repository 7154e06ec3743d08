// The progress line of long transfers: on a terminal, redrawn in place on
// standard error and cleared before the result; nothing at all when standard
// error is not a terminal. The platform paces its answers so that the
// transfers run longer than the moment after which progress shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string RESET = "\x1b[0m", BOLD = "\x1b[1m", GREEN = "\x1b[32m";
const std::string TICK = GREEN + "✓" + RESET;
const std::string ERASE = "\r\x1b[K";

// 400 KB in eight pieces, a quarter of a second apart.
void slow_download(FakePlatform& platform) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 8; ++i) pieces.push_back({std::string(50000, 'b'), milliseconds{250}});
  platform.stream("GET", "/files/big/content", pieces, StreamEnd::Finish, "application/octet-stream");
}

const std::string DOWNLOADED = TICK + " Downloaded " + BOLD + "big" + RESET + " (400.0 KB) → big.bin\n";

// kiv with standard input, output and error all on one terminal, as a user
// at it has them: the shell hands the terminal to standard error as well.
RunResult run_on_terminal(const KivHome& home, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" 2>&1", kiv_binary()};
  words.insert(words.end(), args.begin(), args.end());
  return run_process("/bin/sh", words, {.env = {{"HOME", home.path().string()}}, .pty = true, .cwd = home.path()});
}

TEST(Progress, ADownloadOnATerminalShowsItsLineAndClearsIt) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  slow_download(platform);
  const auto r = run_on_terminal(home, {"download", "big", "big.bin"});
  ASSERT_EQ(r.status, 0) << r;
  // Bytes and rate; the size of a chunked answer is not known.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\r\x1b\\[KDownloading big\\.\\.\\. [0-9.]+ [KM]?B, [0-9.]+ [KM]?B/s")))
      << r;
  // The line is gone before the result shows.
  const std::size_t last = r.out.rfind(ERASE);
  ASSERT_NE(last, std::string::npos) << r;
  EXPECT_EQ(without_cr(r.out.substr(last + ERASE.size())), DOWNLOADED) << r;
  EXPECT_EQ(fs::file_size(home.path() / "big.bin"), 400000u);
}

TEST(Progress, AnUploadWithAKnownSizeShowsHowMuchOfIt) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  std::ofstream(home.path() / "big.bin", std::ios::binary) << std::string(1'000'000, 'u');
  // The platform takes its time to store it.
  platform.handler("POST", "/files", [](const Request&) {
    std::this_thread::sleep_for(milliseconds{2500});
    return Response::json({{"name", "big"}, {"version", 1}}, 201);
  });
  const auto r = run_on_terminal(home, {"upload", "big.bin"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\r\x1b\\[KUploading big\\.bin\\.\\.\\. [0-9.]+ [KM]?B of 1\\.0 MB \\([0-9]+%\\)")))
      << r;
  const std::size_t last = r.out.rfind(ERASE);
  ASSERT_NE(last, std::string::npos) << r;
  EXPECT_EQ(without_cr(r.out.substr(last + ERASE.size())),
            TICK + " Uploaded 'big.bin' as " + BOLD + "big" + RESET + " v1 (1.0 MB)\n");
}

TEST(Progress, StandardErrorThatIsNoTerminalGetsNone) {
  // Piped throughout, and piped while standard output is a terminal.
  for (const bool pty : {false, true}) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    slow_download(platform);
    const auto r = run_kiv(home, {"download", "big", "big.bin"}, {.pty = pty});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << pty;
    EXPECT_EQ(pty ? without_cr(r.out) : r.out, DOWNLOADED) << pty;
  }
}

}  // namespace
}  // namespace kivtest
