// `kiv logs`: the request, the line-by-line copy with its UTF-8 repair, and
// whole runs in process against a scripted platform.
#include <gtest/gtest.h>

#include "commands/live/logs.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/exit.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::RED, kivtest::expected::FFFD;

// The in-process tests compare the whole of stdout with this text plus the body, so a changed
// word, colour or blank line here shows up in each of them.
std::string banner(const std::string& name) {
  return "Streaming logs for " + BOLD + name + RESET + " (ctrl+c to stop)...\n\n";
}

// Feeds the pieces in order and gives what was emitted, piece by piece.
std::vector<std::string> copy(const std::vector<std::string>& pieces, bool finish = true) {
  // Each emitted view is copied into a string of its own, so the result shows where the pieces
  // were cut as well as what they held.
  std::vector<std::string> out;
  LogLines lines([&](std::string_view t) { out.emplace_back(t); });
  for (const auto& p : pieces) lines.feed(p);
  // With finish = false the caller sees only what went out while feeding; a last line without its
  // line feed is then still held back and missing from the result.
  if (finish) lines.finish();
  return out;
}

// An empty tail falls back to 50. Other text is not checked for being a number, only
// percent-encoded, so "all of it" becomes all%20of%20it. A name such as "../x" is not encoded but
// thrown out as a UsageError.
TEST(LogsPath, QueryKeysInTheirOrder) {
  EXPECT_EQ(logs_path("a", "50", true, std::nullopt), "/agents/a/logs?tail=50&follow=true");
  EXPECT_EQ(logs_path("a", "", false, std::string("team")), "/agents/a/logs?tail=50&follow=false&namespace=team");
  EXPECT_EQ(logs_path("a", "all of it", true, std::nullopt), "/agents/a/logs?tail=all%20of%20it&follow=true");
  EXPECT_THROW(logs_path("../x", "50", true, std::nullopt), UsageError);
}

TEST(LogsRender, OnceAnswer) {
  using testing_json::Json;
  EXPECT_EQ(render_logs_once(Json{{"logs", "l1\nl2"}}), "l1\nl2\n");
  // An empty string is still an answer and prints as a bare line feed; null and a missing key are
  // the cases that print "(no logs)".
  EXPECT_EQ(render_logs_once(Json{{"logs", ""}}), "\n");
  EXPECT_EQ(render_logs_once(Json{{"logs", nullptr}}), "(no logs)\n");
  EXPECT_EQ(render_logs_once(Json::object()), "(no logs)\n");
}

TEST(LogLines, WholeLinesGoOutAsTheirLineFeedArrives) {
  using V = std::vector<std::string>;
  // "tw" waits until the next piece brings "o\n" and then leaves as "two\n". "thr" and "ee" are
  // joined, and finish() emits them without adding a line feed.
  EXPECT_EQ(copy({"one\ntw", "o\nthr", "ee"}), (V{"one\n", "two\n", "three"}));
  // Complete lines that arrive in one piece leave in one piece, cut after the last line feed, and
  // the carriage return is kept.
  EXPECT_EQ(copy({"a\r\nb\n\n"}), (V{"a\r\nb\n\n"}));
  EXPECT_EQ(copy({"no end"}, false), V{});
  EXPECT_EQ(copy({"\x1b[31mred\x1b[0m\n"}), (V{"\x1b[31mred\x1b[0m\n"}));  // the container's own bytes
}

TEST(LogLines, InvalidUtf8IsReplacedAndTheStreamGoesOn) {
  using V = std::vector<std::string>;
  // "é" split between two reads stays one character.
  EXPECT_EQ(copy({"caf\xC3", "\xA9\n"}), (V{"café\n"}));
  EXPECT_EQ(copy({"bad \xFF byte\n", "next\n"}), (V{"bad " + FFFD + " byte\n", "next\n"}));
  // A sequence cut short by the line feed, and one cut short by the end.
  EXPECT_EQ(copy({"cut \xE2\x82\nok\n"}), (V{"cut " + FFFD + "\nok\n"}));
  // E2 82 is the proper start of a three-byte character, so the two bytes together give one
  // replacement, not two.
  EXPECT_EQ(copy({"end \xE2\x82"}), (V{"end " + FFFD}));
  // Valid text of every length passes unchanged; surrogates and overlong forms do not.
  EXPECT_EQ(copy({"ünïcödé — 日本 😀 " + std::string(20, 'a') + "\n"}),
            (V{"ünïcödé — 日本 😀 " + std::string(20, 'a') + "\n"}));
  // Here no byte pair is a valid start: ED may not be followed by A0, and C0 begins no character.
  // So each byte is replaced by itself, three for the surrogate and two for the overlong form.
  EXPECT_EQ(copy({"s \xED\xA0\x80 o \xC0\x80\n"}), (V{"s " + FFFD + FFFD + FFFD + " o " + FFFD + FFFD + "\n"}));
}

TEST(LogLines, AnEndlessLineGoesOutInPiecesCutBetweenCharacters) {
  std::string out;
  std::size_t pieces = 0;
  LogLines lines([&](std::string_view t) {
    out += t;
    ++pieces;
  });
  // The chunk is 4096 bytes and its missing half comes in a feed of its own. 600 rounds make about
  // 2.4 MB without a line feed, and a cut between C3 and A9 would put replacements into the output
  // and fail the last comparison.
  const std::string chunk = std::string(4095, 'x') + "\xC3";  // a character split at every chunk end
  std::string sent;
  for (int i = 0; i < 600; ++i) {
    lines.feed(chunk);
    lines.feed("\xA9");
    sent += chunk + "\xA9";
  }
  // This must be checked before the line feed is fed, since afterwards pieces would have gone out
  // anyway.
  EXPECT_GE(pieces, 2u);  // not held whole
  lines.feed("\n");
  lines.finish();
  EXPECT_EQ(out, sent + "\n");
}

TEST(LogsInProcess, FollowCopiesTheBodyAndEndsQuietly) {
  InProcess k;
  k.login();
  k.http.on("GET", "/agents/a/logs?tail=50&follow=true",
            {200, "l1\n\xFF l2\r\nlast", {{"Content-Type", "text/plain"}}, {}});
  // The body ends in "last" without a line feed, and stdout must end the same way; the bad byte is
  // replaced while the CR LF passes as it came.
  EXPECT_EQ(k.run({"logs", "a"}), 0) << k.err();
  EXPECT_EQ(k.out(), banner("a") + "l1\n" + FFFD + " l2\r\nlast");
  EXPECT_EQ(k.err(), "");
}

TEST(LogsInProcess, FollowRulesAndTheQuery) {
  // The later of --no-follow and --follow wins, and --session leaves the path under /agents/.
  const struct {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"logs", "a", "--no-follow", "--follow"}, "/agents/a/logs?tail=50&follow=true"},
      {{"logs", "a", "-f", "--tail", "200"}, "/agents/a/logs?tail=200&follow=true"},
      {{"logs", "a", "--tail", ""}, "/agents/a/logs?tail=50&follow=true"},
      {{"logs", "a", "--tail", "lots"}, "/agents/a/logs?tail=lots&follow=true"},
      {{"logs", "s-1", "--session", "-n", "team"}, "/agents/s-1/logs?tail=50&follow=true&namespace=team"},
  };
  for (const auto& c : cases) {
    InProcess k;
    k.login();
    k.http.on("GET", c.target, {200, "x\n", {}, {}});
    EXPECT_EQ(k.run(c.args), 0) << k.err();
    // One request means the log stream is asked for directly, with no lookup of the agent or
    // session first.
    EXPECT_EQ(k.http.requests().size(), 1u);
  }
}

TEST(LogsInProcess, NoFollowPrintsTheTailOnce) {
  const struct {
    std::string answer;
    std::string printed;
  } cases[] = {
      {R"({"logs": "l1\nl2"})", "l1\nl2\n"},
      {R"({"logs": ""})", "\n"},
      {R"({"logs": null})", "(no logs)\n"},
      {R"({})", "(no logs)\n"},
  };
  for (const auto& c : cases) {
    InProcess k;
    k.login();
    k.http.json("GET", "/agents/a/logs?tail=50&follow=false", c.answer);
    // Without following, the answer is JSON and goes through the same four cases as
    // render_logs_once, here behind the banner.
    EXPECT_EQ(k.run({"logs", "a", "--no-follow"}), 0) << k.err();
    EXPECT_EQ(k.out(), banner("a") + c.printed);
  }
}

TEST(LogsInProcess, FailuresAfterTheBanner) {
  // One InProcess serves all three runs; out() and err() give the text of the latest run alone, as
  // the empty stdout at the end shows.
  InProcess k;
  EXPECT_EQ(k.run({"logs", "a"}), 1);  // not logged in
  EXPECT_EQ(k.out(), banner("a"));
  EXPECT_NE(k.err().find("Not logged in."), std::string::npos);

  k.login();
  k.http.json("GET", "/agents/a/logs?tail=50&follow=true", R"({"detail": "Agent not found"})", 404);
  EXPECT_EQ(k.run({"logs", "a"}), 1);
  EXPECT_EQ(k.out(), banner("a"));
  EXPECT_EQ(k.err(), RED + "Error: Agent not found" + RESET + "\n");

  // A name that would leave its path segment: refused before anything is shown.
  EXPECT_EQ(k.run({"logs", ".."}), 2);
  EXPECT_EQ(k.out(), "");
}

}  // namespace
}  // namespace kiv
