#pragma once
// The service-agent assistant behind `kiv chat <service agent>`: a language
// model, reached through the platform's chat-completions endpoint, answers
// questions about the agent and may call four tools. The tools run here, each
// one a platform call with the user's own context, and their results go back
// to the model until it gives a final answer.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/config.hpp"
#include "client/deps.hpp"
#include "commands/conversations/chat.hpp"
#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {

inline constexpr const char* ASSISTANT_MODEL = "claude-sonnet-4-6";
inline constexpr int ASSISTANT_MAX_TOKENS = 1024;
// How much of a command's output or of a log a tool hands to the model.
inline constexpr std::size_t TOOL_OUTPUT_CUT = 2000;
inline constexpr const char* RESTART_UNAVAILABLE =
    "Restart is not yet available in remote mode. Contact your Kiv admin.";

// The four tools offered to the model, in the order offered.
JsonValue assistant_tools();

// The system prompt: who the assistant serves, and the agent's operational
// runbook when its record carries one (`ops.instructions`).
std::string assistant_system_prompt(std::string_view agent, Json record);

// The request body with an empty history; the history is its `messages`
// list, which grows with the chat and is sent whole every time.
JsonValue assistant_request_body(std::string system);

// The arguments of a tool call, from the JSON text the model sent: an empty
// object when they are absent or are not JSON.
JsonDoc parse_tool_arguments(Json arguments);

// A tool that cannot do what it was asked; its text goes back to the model.
struct ToolError : std::runtime_error {
  explicit ToolError(const std::string& what) : std::runtime_error(what) {}
};

// `list_agents`' result from the platform's list of agents: one line per
// agent, "{name}  {phase}  {url}  {models}". ToolError when the answer is not
// a list or an agent has no name.
std::string render_agent_list(Json agents);

// The one-line description of a failed platform call, from what api_call
// printed on standard error (styles and the "Error: " prefix removed).
std::string failure_description(std::string_view printed);

// Runs one tool call and gives its result text; never fails: a failure is
// the result "Error: {description}" (a platform call's own message is shown
// on standard error as well). Values from the model go into paths as one
// segment and into queries as one value. Ctrl-C (Interrupted) passes through.
std::string _execute_tool(Deps& deps, std::string_view name, Json arguments, const Context& ctx);

// The chat loop; returns when the user ends the chat. Sends nothing when it
// ends.
void _cmd_chat_service(const ChatOptions& o, Deps& deps, const Context& ctx, Json record);

}  // namespace kiv
