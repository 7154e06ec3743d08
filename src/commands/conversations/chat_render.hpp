#pragma once
// The exact texts of `kiv chat`, for a task session and for the service-agent
// assistant alike: prompts, headers, the agent's replies and the tool lines.
// Pure functions; everything that came from the platform, the agent or the
// model passes the terminal-safe filter here.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// How much of a tool call's arguments and of a tool's result a chat line
// shows, in code points.
inline constexpr std::size_t CHAT_INPUT_CUT = 80;
inline constexpr std::size_t CHAT_RESULT_CUT = 100;

// "  ❯ " with the arrow in green bold.
std::string chat_prompt();

// "/exit", "/quit", "exit" or "quit" in any letter case (the line already stripped).
bool is_exit_word(std::string_view line);

// The chat's own line endings.
std::string render_session_chat_header(std::string_view session, std::string_view agent_definition,
                                       std::string_view title);
std::string render_session_closed(std::string_view session, std::string_view phase);
std::string render_service_chat_header(std::string_view agent);

// An empty line, then "  Agent {content}".
std::string render_agent_reply(std::string_view content);
// "  ⏺ {name}({arguments})" dim; `arguments` is JSON display text, cut here.
std::string render_tool_call(std::string_view name, std::string_view arguments);
// "    ↳ {result}" dim, the result cut here.
std::string render_tool_result(std::string_view result);

struct ChatEventView {
  std::string text;        // exactly what to write; empty for events that show nothing
  bool ends_turn = false;  // the agent is idle or failed: the prompt comes back
};

// One SessionEvent of a task session as the chat shows it.
ChatEventView render_chat_event(Json event);

}  // namespace kiv
