/*
 * Turns session events and the fixed notices of a chat into finished strings; writing them is left
 * to the caller. render_chat_event chooses by the event's type and hands replies and tool lines to
 * the smaller renderers, which filter the text before styling it. Its second result, `ends_turn`,
 * is how the caller learns that the prompt may come back.
 */
#include "commands/conversations/chat_render.hpp"

#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

std::string dim_line(std::string_view text) { return styled(DIM, text) + "\n"; }

}  // namespace

std::string chat_prompt() { return "  " + styled(std::string(GREEN) + BOLD, "❯") + " "; }

bool is_exit_word(std::string_view line) {
  const std::string l = lower(line);
  return l == "/exit" || l == "/quit" || l == "exit" || l == "quit";
}

std::string render_session_chat_header(std::string_view session, std::string_view agent_definition,
                                       std::string_view title) {
  std::string h = "\n  " + heading("Session chat") +
                  dim_line("  " + safe_text(session) + "  (" + safe_text(agent_definition) + ")");
  // A session without a title gets no "Started with" line, rather than one with nothing after the
  // colon.
  if (!title.empty()) h += dim_line("  Started with: " + safe_text(title));
  h += dim_line("  Type a message and press Enter. Ctrl-C or /exit to quit.");
  return h;
}

std::string render_session_closed(std::string_view session, std::string_view phase) {
  return "\n" + styled(RED, "  Session '" + safe_text(session) + "' is " + safe_text(phase) +
                              " — it can no longer receive messages.") +
         "\n\n";
}

std::string render_service_chat_header(std::string_view agent) {
  return "\n  " + heading("Agent chat") + dim_line("  " + safe_text(agent) + "  (service)") +
         dim_line("  Type a message and press Enter. Ctrl-C or /exit to quit.") + "\n";
}

std::string render_agent_reply(std::string_view content) {
  return "\n  " + heading("Agent") + " " + safe_block(content) + "\n";
}

std::string render_tool_call(std::string_view name, std::string_view arguments) {
  // The cut comes before the filter, so the 80 code points are counted in the arguments as
  // received, not in their filtered form.
  return dim_line("  ⏺ " + safe_text(name) + "(" + safe_text(cp_cut(arguments, CHAT_INPUT_CUT)) + ")");
}

std::string render_tool_result(std::string_view result) {
  return dim_line("    ↳ " + safe_block(cp_cut(result, CHAT_RESULT_CUT)));
}

ChatEventView render_chat_event(Json event) {
  const std::string_view type = event["type"].as_string();
  if (type == "agent.message") {
    // The pieces of a message are not shown; the whole message follows them.
    if (bool_or(event, "partial", false)) return {};
    const std::string content = text_of(event["content"]);
    // A message without any text would otherwise print a bare "Agent" heading.
    if (content.empty()) return {};
    return {render_agent_reply(content)};
  }
  if (type == "agent.tool_use") {
    const Json input = event["input"];
    // A call without input still shows its braces: a tool named `look` appears as look({}).
    return {render_tool_call(str(event, "name"), input.is_null() ? "{}" : json_display(input))};
  }
  if (type == "agent.tool_result") return {render_tool_result(text_of(event["result"]))};
  if (type == "session.status_idle") return {dim_line("  (done)"), true};
  if (type == "session.status_error") {
    return {"\n" + styled(RED, "  Session error: " + safe_block(str(event, "message"))) + "\n", true};
  }
  // An event of another type prints nothing and leaves the turn open, so the chat goes on waiting
  // for idle or error.
  return {};
}

}  // namespace kiv
