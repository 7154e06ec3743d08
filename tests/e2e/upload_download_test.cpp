// `kiv upload` and `kiv download` against the fake platform: the multipart
// body byte for byte, names, failures, where downloads land, and that a
// transfer that breaks off or is interrupted leaves the earlier file intact.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using namespace expected;

// The boundary a request announced in its Content-Type.
std::string boundary_of(const Request& r) {
  // The whole header must match: the fixed prefix kivcli and then exactly 16 lowercase hex digits.
  // A quoted boundary or a further parameter after it counts as a mismatch.
  static const std::regex shape("multipart/form-data; boundary=(kivcli[0-9a-f]{16})");
  std::smatch m;
  const std::string ct = r.header("Content-Type").value_or("");
  // ADD_FAILURE records the mismatch without ending the test, so callers go on with an empty
  // boundary and their body comparison is reported too.
  if (!std::regex_match(ct, m, shape)) {
    ADD_FAILURE() << "Content-Type: " << ct;
    return "";
  }
  // The match holds iterators into the local ct; converting the group to the returned std::string
  // copies the text before ct is destroyed.
  return m[1];
}

// Builds one text field, from its opening delimiter to the CRLF that ends its value, so that
// fields can be joined directly. The closing "--boundary--" line is not included; the caller adds
// it after the last part.
std::string part(const std::string& b, const std::string& name, const std::string& value) {
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The folder's entries, to see that no temporary file was left behind.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting keeps the printed listing stable.
  std::sort(names.begin(), names.end());
  return names;
}

// ── Upload ───────────────────────────────────────────────────────────────

TEST(Upload, SendsTheFormAndReportsTheStoredVersion) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-up");
  // The length 21 is needed because the literal holds a NUL, at which a plain conversion would
  // stop. The bytes also hold a line that begins like a boundary, "--kivcli", so the body check
  // shows that such content goes through unaltered.
  const std::string bytes = std::string("%PDF-1.7\0\r\n--kivcli\r\n", 21) + std::string(300000, 'x');
  fs::create_directories(home.path() / "docs");
  write_file(home.path() / "docs" / "My Report (final).PDF", bytes);
  platform.json("POST", "/files", {{"name", "my-report-final"}, {"version", 3}}, 201);

  const auto r = run_kiv(home, {"upload", "docs/My Report (final).PDF"});
  ASSERT_EQ(r.status, 0) << r;
  // The file has 21 + 300000 = 300021 bytes. Units are decimal: divided by 1000 that gives 300.0
  // KB, while 1024 would give 293.0. The stored name and the version come from the platform's
  // answer.
  EXPECT_EQ(r.out, TICK + " Uploaded 'My Report (final).PDF' as " + BOLD + "my-report-final" + RESET + " v3 (300.0 KB)\n");
  EXPECT_EQ(r.err, "");

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/files");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-up");
  const std::string b = boundary_of(reqs[0]);
  // Without --name the form still carries a name, made from the file name: "My Report (final).PDF"
  // loses its extension, is lowercased, and its spaces and parentheses come down to single
  // hyphens, giving my-report-final. The uppercase extension still maps to application/pdf.
  EXPECT_EQ(reqs[0].body, "--" + b + "\r\n"
                          "Content-Disposition: form-data; name=\"file\"; filename=\"My Report (final).PDF\"\r\n"
                          "Content-Type: application/pdf\r\n\r\n" +
                              bytes + "\r\n" + part(b, "name", "my-report-final") + "--" + b + "--\r\n");
}

TEST(Upload, NameDescriptionNamespaceAndFreshBoundaries) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  write_file(home.path() / "notes.md", "# Notes\n");
  write_file(home.path() / "empty.txt", "");
  // One route serves both uploads, so both report the name kb from the answer, even though the
  // second one sends the name empty. The absent version is printed as "v?".
  platform.json("POST", "/files?namespace=team-a", {{"name", "kb"}});  // no version in the answer

  auto r = run_kiv(home, {"upload", "notes.md", "--name", "kb", "-d", "Team notes ✓", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Uploaded 'notes.md' as " + BOLD + "kb" + RESET + " v? (8 B)\n");
  // An empty description counts as none given: the second body expected below has no description
  // part at all.
  r = run_kiv(home, {"upload", "empty.txt", "--description", "", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Uploaded 'empty.txt' as " + BOLD + "kb" + RESET + " v? (0 B)\n");

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string b0 = boundary_of(reqs[0]), b1 = boundary_of(reqs[1]);
  EXPECT_NE(b0, b1);
  EXPECT_EQ(reqs[0].body, "--" + b0 + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"notes.md\"\r\n"
                          "Content-Type: text/markdown\r\n\r\n# Notes\n\r\n" +
                              part(b0, "name", "kb") + part(b0, "description", "Team notes ✓") + "--" + b0 + "--\r\n");
  // With an empty file the blank line that ends the part's headers is followed directly by the
  // CRLF that closes the part, hence three CRLFs in a row after the type.
  EXPECT_EQ(reqs[1].body, "--" + b1 + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"empty.txt\"\r\n"
                          "Content-Type: text/plain\r\n\r\n\r\n" +
                              part(b1, "name", "empty") + "--" + b1 + "--\r\n");
}

TEST(Upload, LocalFailuresComeBeforeAnyRequest) {
  FakePlatform platform;
  KivHome home;
  // Not logged in: the missing file is reported first.
  auto r = run_kiv(home, {"upload", "nope.pdf"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "File not found: nope.pdf" + RESET + "\n");
  EXPECT_EQ(r.out, "");

  // Logging in first makes sure the next failure is about the folder and not about missing
  // credentials.
  home.login(platform);
  fs::create_directories(home.path() / "folder");
  r = run_kiv(home, {"upload", "folder"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Error: cannot read 'folder': Is a directory" + RESET + "\n");
  // The log is never cleared in this test, so this covers both runs above.
  EXPECT_TRUE(platform.requests().empty());
}

TEST(Upload, RefusalsAndAnUnreachablePlatform) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  write_file(home.path() / "a.txt", "a");
  // A JSON answer with a detail has that text shown to the user as the reason.
  platform.error("POST", "/files", 413, Json("File too large"));
  auto r = run_kiv(home, {"upload", "a.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Upload failed: File too large" + RESET + "\n");

  // Registering the same method and target replaces the earlier route. This body is not JSON, so
  // the message falls back to the status code and its standard phrase, and the HTML is not shown.
  platform.error_text("POST", "/files", 500, "<html>boom</html>");
  r = run_kiv(home, {"upload", "a.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Upload failed: HTTP Error 500: Internal Server Error" + RESET + "\n");
  EXPECT_EQ(r.out, "");

  // A platform that lives only for this inner block yields a URL whose port nobody listens on once
  // the block ends, so the connection attempt fails.
  std::string url;
  {
    FakePlatform gone;
    url = gone.url();
  }
  home.login(url);
  r = run_kiv(home, {"upload", "a.txt"});
  EXPECT_EQ(r.status, 1) << r;
  // rfind with position 0 tests for a prefix; what follows the colon is left open here.
  EXPECT_EQ(r.err.rfind(RED + "Cannot reach Kiv server: ", 0), 0u) << r;
}

// ── Download ─────────────────────────────────────────────────────────────

TEST(Download, LatestLandsUnderTheOfferedName) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-down");
  // Seven bytes are named explicitly because of the NUL among them. With the two million that
  // follow, the total is 2000007, shown as 2.0 MB.
  const std::string bytes = std::string("\x89PNG\0\r\n", 7) + std::string(2'000'000, 'z');
  platform.raw("GET", "/files/report/content", 200,
               {{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=\"q4 report.pdf\""}},
               bytes);
  const auto r = run_kiv(home, {"download", "report"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Downloaded " + BOLD + "report" + RESET + " (2.0 MB) → q4 report.pdf\n");
  EXPECT_EQ(read_file(home.path() / "q4 report.pdf"), bytes);
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-down");
  // A GET without a body should not announce a content type.
  EXPECT_FALSE(reqs[0].has_header("Content-Type"));
}

TEST(Download, VersionNamespaceAndWhereTheFileGoes) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  fs::create_directories(home.path() / "out");
  // Only the last component of an offered name may count, so this one has to come out as q4.pdf in
  // the cases below.
  const Headers offered{{"Content-Disposition", "attachment; filename=\"../../etc/q4.pdf\""}};
  // The routes are keyed by the full target including the query, and none exists for the bare
  // path, so a wrong or reordered query ends in a test failure. The namespace comes before the
  // version whatever the order of the arguments.
  platform.raw("GET", "/files/report/content?version=2", 200, offered, "v2 bytes");
  platform.raw("GET", "/files/report/content?namespace=team-a&version=2", 200, offered, "team v2");
  platform.raw("GET", "/files/report/content?namespace=team-a", 200, {}, "latest");
  // The third case has two points: version 0 stands for the latest, so neither the query nor the
  // output mentions a version, and with no offered name the file in the existing folder takes the
  // name asked for, out/report. The other cases cover the offered name in the current folder, a
  // typed file name, and a folder written with a trailing slash.
  const struct {
    std::vector<std::string> args;
    std::string shown, file, bytes;
  } cases[] = {
      {{"download", "report", "--version", "2"}, " v2 (8 B) → q4.pdf", "q4.pdf", "v2 bytes"},
      {{"download", "report", "mine.pdf", "--version", "2", "-n", "team-a"}, " v2 (7 B) → mine.pdf", "mine.pdf", "team v2"},
      {{"download", "report", "out", "-n", "team-a", "--version", "0"}, " (6 B) → out/report", "out/report", "latest"},
      {{"download", "report", "out/", "--version", "2"}, " v2 (8 B) → out/q4.pdf", "out/q4.pdf", "v2 bytes"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, TICK + " Downloaded " + BOLD + "report" + RESET + c.shown + "\n");
    EXPECT_EQ(read_file(home.path() / c.file), c.bytes) << c.file;
  }
  // Joined unchanged to out/, the offered ../../etc/q4.pdf would point to an etc folder beside the
  // home folder, which is the place checked here.
  EXPECT_FALSE(fs::exists(home.path().parent_path() / "etc"));
}

TEST(Download, ANameThePlatformChoosesPicksNoDotfileAndReplacesNothingUnasked) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.allow_unused_routes();
  // Each call overwrites the same route, so exactly one offered name is in force at a time; call
  // it before the run it is meant for.
  const auto offering = [&](const std::string& name) {
    platform.raw("GET", "/files/f/content", 200, {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}, "new");
  };
  write_file(home.path() / ".bashrc", "mine");
  write_file(home.path() / "q4.pdf", "mine");
  write_file(home.path() / "elsewhere.txt", "mine");
  // The link lets the test tell replacing a directory entry from writing through it into
  // elsewhere.txt.
  fs::create_symlink(home.path() / "elsewhere.txt", home.path() / "link.pdf");
  const std::string how = "give an output path (kiv download f <output>)";
  // Each refusal is pinned word for word. --clobber does not lift the dotfile rule, and
  // "../../.profile" is cut to its last component before the dot is looked for. ESC and BEL in a
  // name are each printed as U+FFFD, the bytes EF BF BD, so they never reach the terminal.
  const struct {
    std::string offered;
    std::vector<std::string> extra;
    std::string err;
  } refused[] = {
      {".bashrc", {}, "the platform names the file '.bashrc', which begins with \".\": " + how + "."},
      {".bashrc", {"--clobber"}, "the platform names the file '.bashrc', which begins with \".\": " + how + "."},
      {"../../.profile", {}, "the platform names the file '.profile', which begins with \".\": " + how + "."},
      {"a\x1b]0;owned\x07.txt", {}, "the platform names the file 'a\xEF\xBF\xBD]0;owned\xEF\xBF\xBD.txt', which holds control characters: " + how + "."},
      {"q4.pdf", {}, "'q4.pdf' already exists: " + how + ", or --clobber to replace it."},
      {"link.pdf", {}, "'link.pdf' already exists: " + how + ", or --clobber to replace it."},
  };
  for (const auto& c : refused) {
    offering(c.offered);
    std::vector<std::string> args{"download", "f"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RED + "Error: " + c.err + RESET + "\n") << c.offered;
  }
  // Checked before the --clobber runs, which change q4.pdf on purpose.
  EXPECT_EQ(read_file(home.path() / ".bashrc"), "mine");
  EXPECT_EQ(read_file(home.path() / "q4.pdf"), "mine");

  // --clobber replaces the file, and a link there is replaced, not followed.
  for (const std::string name : {"q4.pdf", "link.pdf"}) {
    offering(name);
    const auto r = run_kiv(home, {"download", "f", "--clobber"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_file(home.path() / name), "new");
  }
  // link.pdf must now be a regular file of its own and elsewhere.txt unchanged; writing through
  // the link would have broken both.
  EXPECT_FALSE(fs::is_symlink(home.path() / "link.pdf"));
  EXPECT_EQ(read_file(home.path() / "elsewhere.txt"), "mine");
  // A path the user types is theirs to replace.
  offering(".bashrc");
  // The platform offers .bashrc here as well, yet the typed path wins: neither the dotfile rule
  // nor the need for --clobber applies.
  const auto typed = run_kiv(home, {"download", "f", ".bashrc"});
  ASSERT_EQ(typed.status, 0) << typed;
  EXPECT_EQ(read_file(home.path() / ".bashrc"), "new");
  const auto names = listing(home.path());
  // Temporary files carry "kiv-" in their names, so a count of zero shows that neither the refused
  // nor the completed downloads left one behind.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("kiv-") != std::string::npos; }), 0)
      << ::testing::PrintToString(names);
}

TEST(Download, FailuresLeaveNothing) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("GET", "/files/gone/content", 404, Json("File not found"));
  auto r = run_kiv(home, {"download", "gone"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Download failed: File not found" + RESET + "\n");
  EXPECT_FALSE(fs::exists(home.path() / "gone"));

  // The platform's destructor reports routes that were never requested, so this test also requires
  // that x is asked for although its target folder does not exist.
  platform.raw("GET", "/files/x/content", 200, {}, "x");
  r = run_kiv(home, {"download", "x", "no/such/folder/x"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Error: cannot write 'no/such/folder/x': No such file or directory" + RESET + "\n");

  // Status 2 sets a bad argument apart from a failed operation, which gives 1. No route is set up
  // for this name, and an unrouted request would fail the test, so it has to be refused before
  // anything is sent.
  r = run_kiv(home, {"download", ".."});
  EXPECT_EQ(r.status, 2) << r;
}

TEST(Download, ATransferThatBreaksOffKeepsTheEarlierFile) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  write_file(home.path() / "data.csv", "the good copy\n");
  // The answer promises more than it sends, then the connection closes.
  platform.raw("GET", "/files/data/content", 200,
               {{"Content-Length", "100000"}, {"Content-Disposition", "attachment; filename=\"data.csv\""}},
               std::string(40000, 'n'));
  // data.csv exists under the offered name, so without --clobber the run would stop at that
  // refusal. Of the 100000 bytes announced only 40000 arrive, and the replacement must not take
  // place.
  const auto r = run_kiv(home, {"download", "data", "--clobber"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind(RED + "Download failed: ", 0), 0u) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(home.path() / "data.csv"), "the good copy\n");
  const auto names = listing(home.path());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("kiv-") != std::string::npos; }), 0)
      << ::testing::PrintToString(names);
}

TEST(Download, CtrlCMidwayKeepsTheEarlierFile) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  write_file(home.path() / "data.csv", "the good copy\n");
  // The single piece is sent at once and the connection then stays open, so the client is left
  // waiting in the middle of the transfer until the signal comes.
  platform.stream("GET", "/files/data/content", {{std::string(100000, 'p'), milliseconds{0}}}, StreamEnd::HoldOpen,
                  "application/octet-stream");
  KivProcess p(home, {"download", "data", "data.csv"});
  ASSERT_TRUE(platform.wait_for_request("/files/data/content"));
  // The first piece has arrived once the temporary file beside the target
  // holds bytes; the rest never comes.
  bool started = false;
  // Polls for up to 500 × 20 ms, about ten seconds. The request alone is no proof that anything
  // was written, and a signal sent too early would not test the cleanup of a partly filled
  // temporary file.
  for (int i = 0; i < 500 && !started; ++i) {
    for (const auto& e : fs::directory_iterator(home.path()))
      if (e.path().filename().string().rfind(".data.csv.kiv-", 0) == 0 && fs::file_size(e.path()) > 0) started = true;
    if (!started) std::this_thread::sleep_for(milliseconds{20});
  }
  ASSERT_TRUE(started);
  p.send_signal(SIGINT);
  const auto r = p.wait();
  // 130 is the shell convention for ending on a signal: 128 plus 2 for SIGINT.
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(home.path() / "data.csv"), "the good copy\n");
  const auto names = listing(home.path());
  // The temporary file seen in the loop above must be gone as well.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("kiv-") != std::string::npos; }), 0)
      << ::testing::PrintToString(names);
}

}  // namespace
}  // namespace kivtest
