/*
 * Runs a chat at the prompt in which a language model answers and can have tools run for it. One
 * request body lives for the whole chat: _cmd_chat_service appends the user's line to its
 * messages, and run_turn sends it, appends the reply and, when that asks for tools, lets
 * run_tool_calls append the results before sending it again. A tool's failure goes back to the
 * model as text through _execute_tool, while Ctrl-C travels up as Interrupted and stops in
 * run_turn. Helpers report through the Deps they are given, so a caller can swap its io to observe
 * what they print.
 */
#include "commands/conversations/assistant.hpp"

#include <optional>
#include <vector>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/conversations/chat_render.hpp"
#include "commands/conversations/spinner.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// Applies to the model requests only; the tools' own platform calls set no timeout here.
constexpr long MODEL_TIMEOUT = 60;
constexpr const char* COMPLETIONS_PATH = "/v1/chat/completions";
// What a tool call cut short by Ctrl-C reports, so the history still answers
// every call the model made.
constexpr const char* TOOL_INTERRUPTED = "Error: interrupted by the user";

JsonValue string_property(const char* description) {
  return JsonValue{{"type", "string"}, {"description", description}};
}

// A null `required` leaves the key out of the schema altogether, which is how the tools without
// arguments are declared.
JsonValue tool(const char* name, const char* description, JsonValue properties, JsonValue required) {
  JsonValue parameters = JsonValue::object();
  parameters["type"] = "object";
  parameters["properties"] = std::move(properties);
  if (!required.is_null()) parameters["required"] = std::move(required);
  JsonValue function = JsonValue::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  JsonValue t = JsonValue::object();
  t["type"] = "function";
  t["function"] = std::move(function);
  return t;
}

// The agent named by the model, kept to one path segment of its own.
std::string agent_argument(Json args) {
  const Json v = args["agent_name"];
  if (v.is_null()) throw ToolError("missing argument agent_name");
  const std::string name = text_of(v);
  // "." and ".." have a special meaning as path segments, so they are refused before a path is
  // built. The ToolError becomes the call's result in _execute_tool, and the model can try again
  // with another name.
  if (name.empty() || name == "." || name == "..") {
    throw ToolError("invalid agent_name '" + name + "': not an agent name");
  }
  return name;
}

std::string exec_in_agent(Deps& deps, Json args, const Context& ctx) {
  const std::string agent = agent_argument(args);
  const std::string command = text_of(args["command"]);
  // The command travels as one element of the argument list, so pipes, quotes and variables in it
  // are interpreted by the agent's shell and need no quoting here.
  const JsonValue body{{"command", JsonValue::array({"/bin/sh", "-c", command})}};
  const JsonDoc answer = api_call(deps, "POST", ApiPath("/agents").platform_name(agent).lit("/exec"),
                                  {.json_body = &body, .ctx = ctx});
  const std::string output = str(answer.root(), "output");
  return output.empty() ? "(no output)" : cp_cut(output, TOOL_OUTPUT_CUT);
}

std::string get_agent_logs(Deps& deps, Json args, const Context& ctx) {
  const std::string agent = agent_argument(args);
  // The value is kept as text and is not checked to be a number; 20 matches the default that the
  // tool's description promises the model.
  const std::string tail = text_of(args["tail_lines"], "20");
  const JsonDoc answer = api_call(
      deps, "GET", ApiPath("/agents").platform_name(agent).lit("/logs").query("tail", tail).query("follow", "false"),
      {.ctx = ctx});
  const std::string logs = str(answer.root(), "logs");
  return logs.empty() ? "(no logs)" : cp_cut(logs, TOOL_OUTPUT_CUT);
}

std::string list_agents(Deps& deps, const Context& ctx) {
  const JsonDoc answer = api_call(deps, "GET", "/agents", {.ctx = ctx});
  return render_agent_list(answer.root());
}

std::string get_metrics(Deps& deps, const Context& ctx) {
  const JsonDoc answer = api_call(deps, "GET", "/usage", {.ctx = ctx});
  return json_output(answer.root());
}

JsonValue tool_message(std::string_view id, std::string_view result) {
  return JsonValue{{"role", "tool"}, {"tool_call_id", id}, {"content", result}};
}

// One request to the model with the spinner shown; nothing when it failed
// (api_call's message has been shown, after the spinner's line was cleared).
std::optional<JsonDoc> ask_model(Deps& deps, const Context& ctx, const JsonValue& body) {
  // The spinner must be declared before the relay, whose callback refers to it: locals are
  // destroyed in reverse order, so the callback never outlives its target. Interrupted is not
  // caught here and ends the whole turn in run_turn.
  Spinner spinner(deps.io, "Thinking");
  RelayIo relay(deps.io, [&spinner] { spinner.stop(); });
  Deps during{relay, deps.http, deps.env, deps.config};
  try {
    JsonDoc answer = api_call(during, "POST", COMPLETIONS_PATH, {.json_body = &body, .timeout = MODEL_TIMEOUT, .ctx = ctx});
    spinner.stop();
    return answer;
  } catch (const ExitRequest&) {
    return std::nullopt;
  }
}

// Runs the tool calls of one assistant message in order, showing each, and
// appends their results to the history. After Ctrl-C the calls not yet
// answered get the interruption as their result before it passes on.
void run_tool_calls(Deps& deps, const Context& ctx, Json message, JsonValue& history) {
  // Results are gathered here in call order and reach the history only at the end, so on Ctrl-C
  // their number tells exactly which calls have been answered.
  std::vector<JsonValue> results;
  const Json calls = list(message, "tool_calls");
  try {
    for (const Json call : calls) {
      const Json function = call["function"];
      const std::string name = str(function, "name");
      const JsonDoc args = parse_tool_arguments(function["arguments"]);
      deps.io.out(render_tool_call(name, json_display(args.root())));
      deps.io.flush();  // the call shows while it runs
      const std::string result = _execute_tool(deps, name, args.root(), ctx);
      deps.io.out(render_tool_result(result));
      results.push_back(tool_message(str(call, "id"), result));
    }
  } catch (const Interrupted&) {
    deps.io.out(render_tool_result(TOOL_INTERRUPTED));
    std::size_t i = 0;
    for (const Json call : calls) {
      // The size grows with each push and so keeps step with i. With three calls and Ctrl-C during
      // the second, one result exists: i = 0 is skipped, i = 1 meets size 1 and is filled, i = 2
      // meets size 2 and is filled. Every call id ends up with one message.
      if (i++ >= results.size()) results.push_back(tool_message(str(call, "id"), TOOL_INTERRUPTED));
    }
    for (auto& r : results) history.push_back(std::move(r));
    throw;
  }
  for (auto& r : results) history.push_back(std::move(r));
}

// One user turn: the request, then as many tool cycles as the model asks
// for. Ctrl-C ends the turn and brings the prompt back.
void run_turn(Deps& deps, const Context& ctx, JsonValue& body) {
  InterruptScope scope;
  try {
    std::optional<JsonDoc> answer = ask_model(deps, ctx, body);
    if (!answer) {
      failure_line(deps.io, "  Request failed.");
      return;
    }
    for (;;) {
      const Json choices = list(answer->root(), "choices");
      if (choices.empty()) return;
      const Json choice = *choices.begin();
      const Json message = choice["message"];
      // The model's message goes in before the tool results that refer to its call ids. It is
      // stored as a value of its own because `message` is only a view into `answer`, which is
      // replaced further down; a missing message is stored as an empty object.
      body["messages"].push_back(message.is_null() ? JsonValue::object() : to_value(message));
      const std::string content = text_of(message["content"]);
      if (!content.empty()) deps.io.out(render_agent_reply(content));
      // Any other finish reason, or none, ends the turn, even if the message lists tool calls.
      if (str(choice, "finish_reason") != "tool_calls") return;
      run_tool_calls(deps, ctx, message, body["messages"]);
      answer = ask_model(deps, ctx, body);
      // Here api_call's message is all the user sees; the extra "Request failed." line belongs to
      // the turn's first request only.
      if (!answer) return;
    }
  } catch (const Interrupted&) {
    // The interruption has done its work once the turn is over; left pending, it could also hit
    // the next prompt.
    clear_interrupt();
  }
}

}  // namespace

// The tool names must match those _execute_tool dispatches on, and the property names must match
// the keys that exec_in_agent, agent_argument and get_agent_logs read.
JsonValue assistant_tools() {
  JsonValue tools = JsonValue::array();
  tools.push_back(tool("exec_in_agent", "Run a shell command inside the agent container and return its output",
                       JsonValue{{"agent_name", string_property("The agent name")},
                                 {"command", string_property("Shell command to execute")}},
                       JsonValue::array({"agent_name", "command"})));
  tools.push_back(tool("get_agent_logs", "Fetch recent log lines from an agent container",
                       JsonValue{{"agent_name", string_property("The agent name")},
                                 {"tail_lines", JsonValue{{"type", "integer"},
                                                          {"description", "Number of lines to fetch (default 20)"}}}},
                       JsonValue::array({"agent_name"})));
  tools.push_back(tool("list_agents", "List all agents and their current phase and URL", JsonValue::object(), nullptr));
  tools.push_back(tool("get_metrics", "Get token usage metrics for all agents", JsonValue::object(), nullptr));
  return tools;
}

std::string assistant_system_prompt(std::string_view agent, Json record) {
  std::string prompt = "You are an AI assistant helping manage the '" + std::string(agent) +
                       "' agent running on the Kiv platform.";
  const std::string instructions = str(record["ops"], "instructions");
  if (!instructions.empty()) prompt += "\n\nOperational runbook:\n" + instructions;
  return prompt;
}

// Called once per chat. Later turns touch only `messages`, so the model, the system prompt and the
// tools stay the same in each request.
JsonValue assistant_request_body(std::string system) {
  JsonValue body = JsonValue::object();
  body["model"] = ASSISTANT_MODEL;
  body["max_tokens"] = ASSISTANT_MAX_TOKENS;
  body["system"] = std::move(system);
  body["messages"] = JsonValue::array();
  body["tools"] = assistant_tools();
  return body;
}

JsonDoc parse_tool_arguments(Json arguments) {
  JsonDoc doc;
  // Only a string is parsed; arguments sent directly as an object count as absent. Text cut off in
  // the middle, such as {"agent_name":, also gives the empty object, and the tool then reports the
  // missing argument itself. Valid JSON that is not an object is returned as it is.
  if (arguments.is_string() && doc.parse(arguments.as_string())) return doc;
  doc.parse(std::string_view("{}"));
  return doc;
}

std::string render_agent_list(Json agents) {
  if (!agents.is_array()) throw ToolError("the platform's answer is not a list of agents");
  std::vector<std::string> lines;
  for (const Json a : agents) {
    // One agent without a name fails the whole list; the lines already built are dropped.
    if (!has(a, "name")) throw ToolError("an agent in the platform's answer has no name");
    std::vector<std::string> models;
    for (const Json m : list(a, "models")) models.push_back(text_of(m));
    lines.push_back(str(a, "name") + "  " + str(a, "phase", "?") + "  " + str(a, "url") + "  " + join(models, ","));
  }
  if (lines.empty()) return "(no agents found)";
  return join(lines, "\n");
}

std::string failure_description(std::string_view printed) {
  // Only the client's own styles are in there: platform text reached the
  // terminal through the safe filter, which leaves no ESC behind.
  std::string plain;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] == '\x1b' && i + 1 < printed.size() && printed[i + 1] == '[') {
      // Skips past ESC and "[", then on to the closing "m", which the loop's own increment steps
      // over. ESC[31mError: ESC[0mnot found thus becomes "Error: not found", and finally "not
      // found". A sequence without an "m" swallows the rest of the text.
      i += 2;
      while (i < printed.size() && printed[i] != 'm') ++i;
      continue;
    }
    plain.push_back(printed[i]);
  }
  // Without a newline, find gives npos and substr takes the whole text. The styles have to be gone
  // by now, or the prefix test below would miss an "Error: " that follows a colour code.
  std::string first = strip(plain.substr(0, plain.find('\n')));
  if (starts_with(first, "Error: ")) first.erase(0, 7);
  return first.empty() ? "the platform call failed" : first;
}

std::string _execute_tool(Deps& deps, std::string_view name, Json arguments, const Context& ctx) {
  if (name == "restart_agent") return RESTART_UNAVAILABLE;
  // Names are checked before any platform call, so the final return in the try block can only mean
  // get_metrics. A tool added to assistant_tools needs an entry here and a branch below.
  if (name != "exec_in_agent" && name != "get_agent_logs" && name != "list_agents" && name != "get_metrics") {
    return "Unknown tool: " + std::string(name);
  }
  // A failing call prints its message as usual; the copy kept here tells the
  // model what went wrong.
  RelayIo tap(deps.io);
  Deps tapped{tap, deps.http, deps.env, deps.config};
  try {
    if (name == "exec_in_agent") return exec_in_agent(tapped, arguments, ctx);
    if (name == "get_agent_logs") return get_agent_logs(tapped, arguments, ctx);
    if (name == "list_agents") return list_agents(tapped, ctx);
    return get_metrics(tapped, ctx);
  } catch (const ExitRequest&) {
    // ExitRequest means the message has already been printed, so its text is taken from the tap;
    // other exceptions, ToolError among them, carry their own. Interrupted must match neither
    // handler, or run_tool_calls would never see it.
    return "Error: " + failure_description(tap.err_text());
  } catch (const std::exception& e) {
    return "Error: " + std::string(e.what());
  }
}

void _cmd_chat_service(const ChatOptions& o, Deps& deps, const Context& ctx, Json record) {
  deps.io.out(render_service_chat_header(o.session));
  // Built outside the loop so that the history carries over from one turn to the next.
  JsonValue body = assistant_request_body(assistant_system_prompt(o.session, record));
  for (;;) {
    deps.io.outln();
    const auto typed = deps.io.read_edited_line(chat_prompt());
    // No line means end of input or Ctrl-C, hence the clearing before the chat returns to its
    // caller.
    if (!typed) {
      clear_interrupt();
      deps.io.outln();
      return;
    }
    const std::string line = strip(*typed);
    if (is_exit_word(line)) return;
    if (line.empty()) continue;
    // The stripped line is what the model receives; blank input never gets this far and costs no
    // request.
    body["messages"].push_back(JsonValue{{"role", "user"}, {"content", line}});
    run_turn(deps, ctx, body);
  }
}

}  // namespace kiv
