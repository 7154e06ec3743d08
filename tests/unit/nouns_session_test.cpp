// Session list, session detail and the event view.
#include <gtest/gtest.h>

#include "commands/nouns/session/session_views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::CYAN, kivtest::expected::WHITE, kivtest::expected::AMBER, kivtest::expected::GRAY;

// The rows between them cover the phase colours and the ways a cell can be empty. Complete is
// green, Running amber, Error red and Idle cyan, while an unknown phase such as Weird falls back
// to gray. A missing agent leaves blanks, but a missing or empty title becomes a dash.
TEST(SessionList, WholeTable) {
  // tokensUsed is zero, null and absent in turn because all three must print the same dash. The
  // long title must come out as its first 36 characters, with no ellipsis.
  const Json answer = Json::parse(R"([
    {"name": "s1", "agent": "digest", "phase": "Complete", "title": "Morning brief", "tokensUsed": 1234567},
    {"name": "nightly-0131", "agent": "a", "phase": "Weird", "tokensUsed": 0,
     "title": "An extremely long session title that goes on and on"},
    {"name": "s3", "phase": "Running", "title": ""},
    {"name": "s4", "phase": "Error", "tokensUsed": 12},
    {"name": "s5", "phase": "Idle", "tokensUsed": null}
  ])");
  // NAME 12+2, AGENT 6+2; rule 14 + 8 + 10 + 8 + 38 + 6.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Sessions") + "\n\n" +
      "  " + c(DIM, "NAME" + sp(10) + " AGENT" + sp(3) + " PHASE" + sp(5) + "   TOKENS  TITLE") + "\n" +
      "  " + c(GRAY, rule(84)) + "\n" +
      "  " + c(WHITE, "s1" + sp(12)) + " digest" + sp(2) + " " + c(GREEN, "Complete  ") + " " +
      c(GRAY, "1,234,567") + "  " + c(GRAY, "Morning brief") + "\n" +
      "  " + c(WHITE, "nightly-0131  ") + " a" + sp(7) + " " + c(GRAY, "Weird     ") + " " + c(GRAY, sp(7) + "—") +
      "  " + c(GRAY, "An extremely long session title that") + "\n" +
      "  " + c(WHITE, "s3" + sp(12)) + " " + sp(8) + " " + c(AMBER, "Running   ") + " " + c(GRAY, sp(7) + "—") + "  " +
      c(GRAY, "—") + "\n" +
      "  " + c(WHITE, "s4" + sp(12)) + " " + sp(8) + " " + c(RED, "Error     ") + " " + c(GRAY, sp(6) + "12") + "  " +
      c(GRAY, "—") + "\n" +
      "  " + c(WHITE, "s5" + sp(12)) + " " + sp(8) + " " + c(CYAN, "Idle      ") + " " + c(GRAY, sp(7) + "—") + "  " +
      c(GRAY, "—") + "\n" +
      "\n";
  // The match is exact, so any change to padding, styling or blank lines fails here. Token counts
  // are right-aligned to 8 columns, as in six spaces before 12, but 1,234,567 takes 9 and pushes
  // its title one column right instead of being cut.
  EXPECT_EQ(render_session_list(answer), expected);
}

TEST(SessionList, EmptyAnswers) {
  // A null answer counts as an empty list, not as an error. The streamed text names the input that
  // failed.
  for (const char* a : {"[]", "null"}) EXPECT_EQ(render_session_list(Json::parse(a)), "No sessions found.\n") << a;
}

TEST(SessionList, AbsentPhaseIsAGrayDash) {
  const std::string out = render_session_list(Json::parse(R"([{"name": "s", "phase": null}])"));
  // The dash is one column wide but three bytes in UTF-8, so 1 + 9 fills the 10-column phase cell
  // only if padding counts characters.
  EXPECT_NE(out.find(c(GRAY, "—" + sp(9))), std::string::npos);
}

TEST(SessionDetail, AllFields) {
  // The agent is read from agentDefinition here, while the list rows carry it as agent.
  const Json s = Json::parse(R"({
    "name": "s1", "phase": "Complete", "agentDefinition": "digest", "title": "Morning brief",
    "jobName": "s1-job", "podName": "s1-job-x7", "startedAt": "2025-01-31T06:00:00Z",
    "completedAt": "2025-01-31T06:02:10Z", "tokensUsed": 1234567, "message": "done"
  })");
  // Values start 21 columns after the label does: Phase is 5 + 16 spaces, Agent Definition 16 + 5.
  // The token count is printed without the thousands separators that the list uses.
  const std::string expected = "\n  " + c(BOLD, "s1") + "  " + c(GRAY, "session") + "\n\n" +
                               "  Phase                Complete\n"
                               "  Agent Definition     digest\n"
                               "  Title                Morning brief\n"
                               "  Job                  s1-job\n"
                               "  Pod                  s1-job-x7\n"
                               "  Started              2025-01-31T06:00:00Z\n"
                               "  Completed            2025-01-31T06:02:10Z\n"
                               "  Tokens used          1234567\n"
                               "  Message              done\n"
                               "\n";
  EXPECT_EQ(render_session_detail(s, "s1"), expected);
}

TEST(SessionDetail, OnlyTheTwoFixedFieldsWhenNothingElseIsKnown) {
  // There is no name in this object, so the heading can only come from the second argument, s9.
  // Null, an empty string and a zero token count each drop their line, whereas Phase and Agent
  // Definition stay and show a dash.
  const Json s = Json::parse(R"({"phase": null, "title": "", "tokensUsed": 0, "message": null})");
  const std::string expected = "\n  " + c(BOLD, "s9") + "  " + c(GRAY, "session") + "\n\n" +
                               "  Phase                —\n"
                               "  Agent Definition     —\n"
                               "\n";
  EXPECT_EQ(render_session_detail(s, "s9"), expected);
}

// ── Events ───────────────────────────────────────────────────────────────

const std::string TS = c(GRAY, "2025-01-31 12:00:00") + "  ";

TEST(EventView, OneLinePerEventByItsType) {
  struct Case {
    const char* event;
    std::string line;  // "" when the event prints nothing
  };
  // The type is padded to 30 columns, for example agent.message with 13 + 17. A partial message,
  // thinking or span event prints nothing, but a partial tool use is still shown. Missing or null
  // tool input becomes {}. String results print as they are, other values as JSON with keys in
  // document order, and non-ASCII characters in tool input are escaped again. A known type with no
  // text keeps its two trailing spaces, while span.start ends right after the padding.
  const std::vector<Case> cases = {
      {R"({"type": "agent.message", "content": "Hello there"})",
       TS + c(GREEN, "agent.message" + sp(17)) + "  Hello there\n"},
      {R"({"type": "agent.message.delta", "content": "whole"})", TS + c(GREEN, "agent.message.delta" + sp(11)) + "  whole\n"},
      {R"({"type": "agent.message", "partial": true, "content": "Hel"})", ""},
      {R"({"type": "agent.tool_use", "name": "search", "input": {"q": "caf\u00e9", "n": 3}})",
       TS + c(AMBER, "agent.tool_use" + sp(16)) + "  search({\"q\": \"caf\\u00e9\", \"n\": 3})\n"},
      {R"({"type": "agent.tool_use", "partial": true, "name": "ls"})",
       TS + c(AMBER, "agent.tool_use" + sp(16)) + "  ls({})\n"},
      {R"({"type": "agent.tool_use", "name": "ls", "input": null})", TS + c(AMBER, "agent.tool_use" + sp(16)) + "  ls({})\n"},
      {R"({"type": "agent.tool_result", "result": "ok"})", TS + c(DIM, "agent.tool_result" + sp(13)) + "  ok\n"},
      {R"({"type": "agent.tool_result", "result": {"rows": [1, 2], "more": false}})",
       TS + c(DIM, "agent.tool_result" + sp(13)) + "  {\"rows\": [1, 2], \"more\": false}\n"},
      {R"({"type": "agent.tool_result", "result": 42})", TS + c(DIM, "agent.tool_result" + sp(13)) + "  42\n"},
      {R"({"type": "agent.tool_result"})", TS + c(DIM, "agent.tool_result" + sp(13)) + "  \n"},
      {R"({"type": "session.status_idle", "message": "idle"})", TS + c(BOLD, "session.status_idle" + sp(11)) + "  idle\n"},
      {R"({"type": "agent.thinking", "content": null})", TS + c(DIM, "agent.thinking" + sp(16)) + "  \n"},
      {R"({"type": "agent.thinking", "partial": true, "content": "hm"})", ""},
      {R"({"type": "span.start"})", TS + c(DIM, "span.start" + sp(20)) + "\n"},
      {R"({"type": "span.start", "partial": true})", ""},
  };
  for (const auto& k : cases) {
    Json e = Json::parse(k.event);
    // All cases share one timestamp. Its fraction and Z must disappear and its T must become a
    // space to match TS.
    e["timestamp"] = "2025-01-31T12:00:00.123456Z";
    // A suppressed event gives an empty string, not the "No events found." line, because the
    // answer did contain an event.
    EXPECT_EQ(render_events(Json::array({e})), k.line) << k.event;
  }
}

TEST(EventView, Cuts) {
  // 130 characters exceed the 120 limit for results and thinking text, so a missing cut would
  // show.
  const std::string long_text(130, 'x');
  const Json big_input = {{"text", std::string(100, 'y')}};
  const Json events = Json::array({
      {{"type", "agent.tool_result"}, {"result", long_text}},
      {{"type", "agent.thinking"}, {"content", "é" + long_text}},
      {{"type", "agent.tool_use"}, {"name", "w"}, {"input", big_input}},
  });
  // These events carry no timestamp, so the checks search for the end of each line instead of
  // comparing whole lines.
  const auto out = render_events(events);
  EXPECT_NE(out.find("  " + std::string(120, 'x') + "\n"), std::string::npos);
  EXPECT_NE(out.find("  é" + std::string(119, 'x') + "\n"), std::string::npos);  // code points, not bytes
  // The input JSON is cut at 80 characters: the 10 of {"text": " plus 70 of the y's. The closing
  // parenthesis is added after the cut, so it survives while the closing quote and brace are lost.
  EXPECT_NE(out.find("  w({\"text\": \"" + std::string(70, 'y') + ")\n"), std::string::npos);
}

TEST(EventView, AWholeMessageKeepsItsLinesButNoControlSequences) {
  // Only the escape character is replaced, by U+FFFD. The [2J after it stays as plain text, and
  // the line break is kept without indenting the second line.
  const Json e = {{"type", "agent.message"}, {"timestamp", "2025-01-31T12:00:00Z"}, {"content", "one\n\x1b[2Jtwo"}};
  EXPECT_EQ(render_events(Json::array({e})), TS + c(GREEN, "agent.message" + sp(17)) + "  one\n\uFFFD[2Jtwo\n");
}

TEST(EventView, AnswerShapes) {
  // A type with no special handling keeps the expected line down to timestamp and padded type, so
  // only the shape of the answer varies below.
  const Json one = Json::parse(R"([{"type": "x", "timestamp": "2025-01-31T12:00:00Z"}])");
  const std::string line = TS + c(DIM, "x" + sp(29)) + "\n";
  EXPECT_EQ(render_events(one), line);
  // The events may also come wrapped in an object; the next key beside them has no effect on the
  // output.
  EXPECT_EQ(render_events(Json{{"events", one}, {"next", nullptr}}), line);
  // An object without an events list is treated as empty, even when it holds another list such as
  // items.
  for (const char* none : {"[]", "{}", R"({"events": []})", R"({"events": null})", R"({"items": [1]})", "null"}) {
    EXPECT_EQ(render_events(Json::parse(none)), "No events found.\n") << none;
  }
}

}  // namespace
}  // namespace kiv
