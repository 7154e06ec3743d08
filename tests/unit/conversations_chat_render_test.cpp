// What `kiv chat` shows: each SessionEvent of a task session as its exact
// terminal text and whether it ends the agent's turn, the exit words, and
// the chat's own header and refusal lines.
#include <gtest/gtest.h>

#include "commands/conversations/chat_render.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED,
    kivtest::expected::GREEN, kivtest::expected::AMBER;

const std::string BAD = "\xEF\xBF\xBD";  // U+FFFD, what the safe filter leaves of a control

// The line feed sits outside the `c(DIM, ...)` call, so an expectation fails if the renderer
// styles the line end as well.
std::string dim_line(const std::string& t) { return c(DIM, t) + "\n"; }

// Each row is rendered on its own and checked twice, for its exact text and for `ends_turn`. An
// event that shows nothing is still a row, with empty text, so output that appears by mistake
// fails too.
TEST(ChatEventRender, Table) {
  Json long_input = Json::object();
  for (int i = 0; i < 20; ++i) long_input["key" + std::to_string(i)] = i;
  const std::string long_text = json_display(long_input);
  // Guards the "many" row: with 80 characters or fewer, `substr(0, 80)` would return the whole
  // text and the row would pass without any cut.
  ASSERT_GT(long_text.size(), 80u);
  // 99 one-byte letters and two "é" of two bytes each make 101 code points in 103 bytes. The cut
  // at 100 code points keeps the first "é" whole, 101 bytes in all, while a cut at 100 bytes would
  // split it.
  const std::string long_result = std::string(99, 'x') + "éé";

  const struct {
    Json event;
    std::string text;
    // True in the rows for `session.status_idle` and `session.status_error`, with or without a
    // message, and false in the others.
    bool ends_turn;
  } cases[] = {
      // Only the whole message shows, after an empty line.
      {{{"type", "agent.message"}, {"content", "Hello"}}, "\n  " + c(AMBER, std::string(BOLD) + "Agent") + " Hello\n", false},
      {{{"type", "agent.message"}, {"partial", false}, {"content", "two\nlines"}},
       "\n  " + c(AMBER, std::string(BOLD) + "Agent") + " two\nlines\n", false},
      {{{"type", "agent.message"}, {"partial", true}, {"content", "Hel"}}, "", false},
      {{{"type", "agent.message"}, {"content", ""}}, "", false},
      {{{"type", "agent.message"}}, "", false},
      {{{"type", "agent.message"}, {"content", "\x1b[2J"}}, "\n  " + c(AMBER, std::string(BOLD) + "Agent") + " " + BAD + "[2J\n", false},
      // Tool calls: the input's one-line JSON cut to 80, ")" always.
      {{{"type", "agent.tool_use"}, {"name", "bash"}, {"input", {{"cmd", "ls"}}}}, dim_line("  ⏺ bash({\"cmd\": \"ls\"})"), false},
      {{{"type", "agent.tool_use"}, {"name", "now"}}, dim_line("  ⏺ now({})"), false},
      {{{"type", "agent.tool_use"}, {"name", "w"}, {"input", {{"city", "Zürich"}}}},
       dim_line("  ⏺ w({\"city\": \"Z\\u00fcrich\"})"), false},
      {{{"type", "agent.tool_use"}, {"name", "many"}, {"input", long_input}},
       dim_line("  ⏺ many(" + long_text.substr(0, 80) + ")"), false},
      {{{"type", "agent.tool_use"}, {"name", "a\nb\x1b"}}, dim_line("  ⏺ a b" + BAD + "({})"), false},
      // Tool results: text as it stands, other values in display form, cut to 100 code points.
      {{{"type", "agent.tool_result"}, {"result", "ok"}}, dim_line("    ↳ ok"), false},
      {{{"type", "agent.tool_result"}}, dim_line("    ↳ "), false},
      {{{"type", "agent.tool_result"}, {"result", nullptr}}, dim_line("    ↳ "), false},
      {{{"type", "agent.tool_result"}, {"result", {{"rows", 3}, {"ok", true}}}}, dim_line("    ↳ {\"rows\": 3, \"ok\": true}"), false},
      {{{"type", "agent.tool_result"}, {"result", 42}}, dim_line("    ↳ 42"), false},
      {{{"type", "agent.tool_result"}, {"result", long_result}}, dim_line("    ↳ " + std::string(99, 'x') + "é"), false},
      // The ends of a turn.
      {{{"type", "session.status_idle"}}, dim_line("  (done)"), true},
      {{{"type", "session.status_error"}, {"message", "pod evicted"}}, "\n" + c(RED, "  Session error: pod evicted") + "\n", true},
      {{{"type", "session.status_error"}}, "\n" + c(RED, "  Session error: ") + "\n", true},
      // Nothing for the rest.
      {{{"type", "stream.connected"}}, "", false},
      {{{"type", "agent.thinking"}, {"content", "hmm"}}, "", false},
      {{{"type", "user.message"}, {"content", "echo"}}, "", false},
      {{{"content", "no type"}}, "", false},
      {{{"type", 7}}, "", false},
  };
  for (const auto& tc : cases) {
    const ChatEventView v = render_chat_event(tc.event);
    // The rows carry no names, so the dumped event identifies the one that failed. EXPECT rather
    // than ASSERT lets the remaining rows run.
    EXPECT_EQ(v.text, tc.text) << tc.event.dump();
    EXPECT_EQ(v.ends_turn, tc.ends_turn) << tc.event.dump();
  }
}

TEST(ChatExitWords, AnyCaseOfTheFourWordsAndNothingElse) {
  for (const char* w : {"exit", "quit", "/exit", "/quit", "EXIT", "Quit", "/QuIt", "/Exit"}) EXPECT_TRUE(is_exit_word(w)) << w;
  // The match covers the whole string: "exit now" and "/exit/" merely contain a word and fail.
  // "exit\n" fails as well, so a caller has to remove the line end before asking.
  for (const char* w : {"", "exit now", "/exit/", "ex it", "q", "/interrupt", "bye", "exit\n"}) {
    EXPECT_FALSE(is_exit_word(w)) << w;
  }
}

TEST(ChatLines, PromptHeadersAndRefusal) {
  // RESET comes before the last space, so what the user types after the prompt is not styled.
  EXPECT_EQ(chat_prompt(), "  " + std::string(GREEN) + BOLD + "❯" + RESET + " ");
  // Both chat headers close with this line, so its wording is kept in one place.
  const std::string intro = dim_line("  Type a message and press Enter. Ctrl-C or /exit to quit.");
  // An empty third argument leaves out the whole "Started with:" line rather than printing it with
  // nothing after the colon.
  EXPECT_EQ(render_session_chat_header("s1", "digest", ""),
            "\n  " + c(AMBER, std::string(BOLD) + "Session chat") + c(DIM, "  s1  (digest)") + "\n" + intro);
  // An empty second argument still prints its parentheses, as "()". In the third, only the escape
  // byte is replaced; the "[5m" behind it stays as plain text.
  EXPECT_EQ(render_session_chat_header("s1", "", "Brief\x1b[5m"),
            "\n  " + c(AMBER, std::string(BOLD) + "Session chat") + c(DIM, "  s1  ()") + "\n" +
                dim_line("  Started with: Brief" + BAD + "[5m") + intro);
  EXPECT_EQ(render_session_closed("s1", "Complete"),
            "\n" + c(RED, "  Session 's1' is Complete — it can no longer receive messages.") + "\n\n");
  // Unlike the session header, this one ends with an empty line after the intro.
  EXPECT_EQ(render_service_chat_header("web"),
            "\n  " + c(AMBER, std::string(BOLD) + "Agent chat") + c(DIM, "  web  (service)") + "\n" + intro + "\n");
}

TEST(ChatLines, ToolLinesCutInCodePointsAndStaySafe) {
  // 78 letters and three umlauts are 81 code points, so the last one, "ü", is dropped. The closing
  // parenthesis is added after the cut and does not count towards the 80.
  EXPECT_EQ(render_tool_call("x", std::string(78, 'a') + "äöü"), dim_line("  ⏺ x(" + std::string(78, 'a') + "äö)"));
  EXPECT_EQ(render_tool_result(std::string(100, 'b') + "c"), dim_line("    ↳ " + std::string(100, 'b')));
  // Tab and line feed pass through in a result, while the carriage return and the lone byte 0x9b
  // each become U+FFFD. A tool name is stricter: the table above expects its line feed to turn
  // into a space.
  EXPECT_EQ(render_tool_result("a\tb\nc\rd\x9b"), dim_line("    ↳ a\tb\nc" + BAD + "d" + BAD));
  EXPECT_EQ(render_agent_reply("multi\nline"), "\n  " + c(AMBER, std::string(BOLD) + "Agent") + " multi\nline\n");
}

}  // namespace
}  // namespace kiv
