// `kiv logs` against the fake platform: a followed log shown line by line as
// it arrives, its endings (the platform's, Ctrl-C, a broken stream), and the
// tail printed once.
#include <gtest/gtest.h>

#include <csignal>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

using namespace expected;

// Printed to stdout before the first byte of the log, also when the request then fails, so each
// expected output below starts with it.
std::string banner(const std::string& name) {
  return "Streaming logs for " + BOLD + name + RESET + " (ctrl+c to stop)...\n\n";
}

TEST(Logs, FollowCopiesTheContainersBytesLineByLine) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-1");
  // The pieces are cut at awkward places on purpose. "half a li" and "ne" must join into one line,
  // and 0xC3 and 0xA9 are the two halves of a UTF-8 "é" that must be decoded together. 0xFF can't
  // occur in UTF-8, so it comes out as one FFFD.
  platform.stream("GET", "/agents/a/logs?tail=50&follow=true",
                  {{"2024-05-01 starting\n\x1b[32mok\x1b[0m\r\n"},
                   {"half a li", milliseconds{30}},
                   {"ne\nbad \xC3", milliseconds{30}},
                   {"\xA9 split \xFF\n", milliseconds{30}},
                   {"no final break"}},
                  StreamEnd::Finish, "text/plain");
  const auto r = run_kiv(home, {"logs", "a"});
  ASSERT_EQ(r.status, 0) << r;
  // The stream ended normally, so the unfinished last line is printed without an added line feed.
  // After a reset the line would be closed instead.
  EXPECT_EQ(r.out, banner("a") + "2024-05-01 starting\n\x1b[32mok\x1b[0m\r\nhalf a line\nbad é split " + FFFD +
                       "\nno final break");
  EXPECT_EQ(r.err, "");
  const auto reqs = platform.requests();
  // A finished stream is not opened again.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
}

TEST(Logs, OnATerminalAgentTextKeepsOnlyItsColoursPipedItStaysExact) {
  // An agent that sets the window title, writes the clipboard and clears
  // the screen, between coloured lines.
  const std::string hostile =
      "\x1b[32mok\x1b[0m\tdone\n\x1b]0;owned\x07\x1b]52;c;ZXZpbA==\x1b\\\x1b[2J\x1b[H\xC2\x9B" "31mx\n";
  // Colour sequences and the tab stay. Each other ESC, and the BEL, becomes one FFFD, which leaves
  // "]0;owned" or "[2J" as harmless text. The bytes C2 9B are the single character U+009B, an
  // 8-bit form of ESC [, so they give one FFFD and "31mx" stays plain.
  const std::string shown = "\x1b[32mok\x1b[0m\tdone\n" + FFFD + "]0;owned" + FFFD + FFFD + "]52;c;ZXZpbA==" + FFFD +
                            "\\" + FFFD + "[2J" + FFFD + "[H" + FFFD + "31mx\n";
  for (const bool follow : {true, false}) {
    for (const bool pty : {false, true}) {
      FakePlatform platform;
      KivHome home;
      home.login(platform);
      if (follow) {
        platform.stream("GET", "/agents/a/logs?tail=50&follow=true", {{hostile}}, StreamEnd::Finish, "text/plain");
      } else {
        platform.json("GET", "/agents/a/logs?tail=50&follow=false", {{"logs", hostile}});
      }
      std::vector<std::string> args = {"logs", "a"};
      if (!follow) args.push_back("--no-follow");
      const auto r = run_kiv(home, args, {.pty = pty});
      ASSERT_EQ(r.status, 0) << r;
      // Without following, kiv ends the text with a line feed of its own even though this text
      // already has one.
      const std::string body = (pty ? shown : hostile) + (follow ? "" : "\n");
      // A terminal shows "\n" as "\r\n".
      EXPECT_EQ(pty ? without_cr(r.out) : r.out, banner("a") + (pty ? without_cr(body) : body)) << follow << pty;
    }
  }
}

TEST(Logs, EachLineShowsWhileTheStreamWaitsAndCtrlCStops) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.stream("GET", "/agents/s-1/logs?tail=10&follow=true&namespace=team", {{"first line\nsecond "}},
                  StreamEnd::HoldOpen, "text/plain");
  KivProcess kiv(home, {"logs", "s-1", "--session", "--tail", "10", "-n", "team"});
  // The stream is held open, so seeing this line proves that it was shown before the end. It also
  // keeps the signal from arriving too early.
  ASSERT_TRUE(kiv.wait_for_output("first line\n"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  // A line still without its line feed is not shown.
  EXPECT_EQ(r.out, banner("s-1") + "first line\n\nStopped.\n");
  EXPECT_EQ(r.err, "");
}

TEST(Logs, CtrlCWhileConnectingAlsoStops) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.hang("GET", "/agents/a/logs?tail=50&follow=true");
  KivProcess kiv(home, {"logs", "a"});
  // The request has arrived and gets no answer, so the signal hits kiv while it still waits for
  // the response.
  ASSERT_TRUE(platform.wait_for_request("/agents/a/logs"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner("a") + "\nStopped.\n");
}

TEST(Logs, AStreamBrokenAfterItBeganIsOneRedLineAndStatusOne) {
  const struct {
    std::vector<Piece> pieces;
    std::string out;
  } cases[] = {
      {{{"l1\n"}, {"l2\n", milliseconds{20}}}, "l1\nl2\n"},
      // What arrived of an unfinished line is shown, and its line closed.
      {{{"l1\n"}, {"par", milliseconds{20}}, {"tial", milliseconds{20}}}, "l1\npartial\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    // A reset differs from a finish: kiv can't take the log as complete, hence the error and
    // status 1.
    platform.stream("GET", "/agents/a/logs?tail=50&follow=true", c.pieces, StreamEnd::Reset, "text/plain");
    const auto r = run_kiv(home, {"logs", "a"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, banner("a") + c.out);
    // Only the start is fixed, because the reason after it depends on how the connection broke.
    // The next check makes sure that it is all one line.
    EXPECT_EQ(r.err.rfind(RED + "Error: log stream failed: ", 0), 0u) << r;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r;
  }
}

TEST(Logs, NoFollowPrintsTheTailOnce) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // The text has no final line feed; kiv adds it.
  platform.json("GET", "/agents/a/logs?tail=5&follow=false", {{"logs", "l1\nl2"}});
  const auto r = run_kiv(home, {"logs", "a", "--no-follow", "--tail", "5"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner("a") + "l1\nl2\n");

  platform.error("GET", "/agents/b/logs?tail=50&follow=false", 404, Json("Agent not found"));
  const auto missing = run_kiv(home, {"logs", "b", "--no-follow"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, banner("b"));
  EXPECT_EQ(missing.err, RED + "Error: Agent not found" + RESET + "\n");
}

}  // namespace
}  // namespace kivtest
