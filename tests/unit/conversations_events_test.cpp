// The live view of a session's events: each SessionEvent as the exact
// terminal text it becomes, and whether it ends the stream.
#include <gtest/gtest.h>

#include "commands/nouns/session/session_stream.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::RED, kivtest::expected::GREEN, kivtest::expected::AMBER, kivtest::expected::GRAY;

std::string repeat(std::string_view s, int n) {
  std::string o;
  for (int i = 0; i < n; ++i) o += s;
  return o;
}

TEST(SessionEventRender, Table) {
  // 26 pairs of "kN": "vN", far more than 80 characters of JSON text.
  Json long_input = Json::object();
  for (int i = 0; i < 26; ++i) long_input["k" + std::to_string(i)] = "v" + std::to_string(i);
  const std::string long_text = json_display(long_input);
  ASSERT_GT(long_text.size(), 80u);

  const struct {
    Json event;
    std::string text;
    bool final;
  } cases[] = {
      // Message pieces as they come; the whole message repeats them, so nothing.
      {{{"type", "agent.message"}, {"partial", true}, {"content", "Hel"}}, "Hel", false},
      {{{"type", "agent.message"}, {"partial", true}, {"content", "ünï\n"}}, "ünï\n", false},
      {{{"type", "agent.message"}, {"partial", true}, {"content", nullptr}}, "", false},
      {{{"type", "agent.message"}, {"partial", true}}, "", false},
      {{{"type", "agent.message"}, {"content", "Hello"}}, "", false},
      {{{"type", "agent.message"}, {"partial", false}, {"content", "Hello"}}, "", false},
      {{{"type", "agent.thinking"}, {"partial", true}, {"content", "hmm"}}, "", false},
      {{{"type", "agent.thinking"}, {"content", "hmm"}}, "", false},
      // Tool calls: arguments in the one-line JSON form, cut to 80, ")" always.
      {{{"type", "agent.tool_use"}, {"name", "bash"}, {"input", {{"cmd", "ls -la"}, {"n", 2}}}},
       "\n" + c(AMBER, "  ⚙ bash") + "({\"cmd\": \"ls -la\", \"n\": 2})\n", false},
      {{{"type", "agent.tool_use"}, {"name", "now"}}, "\n" + c(AMBER, "  ⚙ now") + "({})\n", false},
      {{{"type", "agent.tool_use"}, {"name", "now"}, {"input", nullptr}}, "\n" + c(AMBER, "  ⚙ now") + "({})\n", false},
      {{{"type", "agent.tool_use"}, {"name", "w"}, {"input", {{"city", "Zürich"}}}},
       "\n" + c(AMBER, "  ⚙ w") + "({\"city\": \"Z\\u00fcrich\"})\n", false},
      {{{"type", "agent.tool_use"}, {"name", "many"}, {"input", long_input}},
       "\n" + c(AMBER, "  ⚙ many") + "(" + long_text.substr(0, 80) + ")\n", false},
      // Results: text as it stands, other values in the JSON display form, cut to 200 code points.
      {{{"type", "agent.tool_result"}, {"result", "ok"}}, c(GRAY, "  → ok") + "\n", false},
      {{{"type", "agent.tool_result"}}, c(GRAY, "  → ") + "\n", false},
      {{{"type", "agent.tool_result"}, {"result", {{"rows", 3}, {"ok", true}}}},
       c(GRAY, "  → {\"rows\": 3, \"ok\": true}") + "\n", false},
      {{{"type", "agent.tool_result"}, {"result", Json::array({1, "é"})}},
       c(GRAY, "  → [1, \"\\u00e9\"]") + "\n", false},
      {{{"type", "agent.tool_result"}, {"result", 42}}, c(GRAY, "  → 42") + "\n", false},
      {{{"type", "agent.tool_result"}, {"result", repeat("é", 250)}}, c(GRAY, "  → " + repeat("é", 200)) + "\n", false},
      // The session stops working: the stream ends.
      {{{"type", "session.status_idle"}}, "\n\n" + c(GREEN, "  ✓ Session complete") + "\n", true},
      {{{"type", "session.status_error"}, {"message", "OOMKilled"}},
       "\n\n" + c(RED, "  ✗ Session error: OOMKilled") + "\n", true},
      {{{"type", "session.status_error"}}, "\n\n" + c(RED, "  ✗ Session error: ") + "\n", true},
      // Everything else shows nothing and goes on.
      {{{"type", "stream.connected"}}, "", false},
      {{{"type", "session.status_running"}, {"message", "x"}}, "", false},
      {{{"type", "user.message"}, {"content", "hi"}}, "", false},
      {{{"content", "no type"}}, "", false},
      {Json::object(), "", false},
  };
  for (const auto& t : cases) {
    std::string text = "before ";  // the event's text is appended
    const bool final = render_session_event(t.event, text);
    EXPECT_EQ(text, "before " + t.text) << t.event.dump();
    EXPECT_EQ(final, t.final) << t.event.dump();
  }
}

TEST(SessionEventRender, StreamEndings) {
  EXPECT_EQ(render_stream_cut("Recv failure: Connection reset by peer"),
            "the session's event stream ended before the session finished: Recv failure: Connection reset by peer");
  const std::string hostile = render_stream_cut("\x1b]0;title\x07");  // a reason may carry the server's words
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos) << hostile;
  EXPECT_EQ(hostile.find('\x07'), std::string::npos) << hostile;
  EXPECT_EQ(render_stopped(), "\nStopped.\n");
}

}  // namespace
}  // namespace kiv
