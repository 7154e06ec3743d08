#include "commands/conversations/chat.hpp"

#include <memory>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/conversations/assistant.hpp"
#include "commands/conversations/chat_render.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"
#include "util/json_value.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// The stream is quiet while the user thinks; only an hour without a byte
// counts as a failure.
constexpr long CHAT_STREAM_TIMEOUT = 3600;

// Posts one user event; the answer is not read. A failure has been reported
// by api_call when this gives false.
bool post_event(Deps& deps, const Context& ctx, const std::string& path, const JsonValue& body) {
  try {
    const auto answer = api_stream(deps, "POST", path, {.json_body = &body, .ctx = ctx});
    answer->close();
    return true;
  } catch (const ExitRequest&) {
    return false;
  }
}

JsonValue user_event(const char* type) { return JsonValue{{"type", type}}; }

}  // namespace

std::optional<Json> ChatEventReader::next() {
  if (ended_) return std::nullopt;
  try {
    while (source_.next_line(line_)) {
      auto data = sse_data(line_);
      if (!data || data->empty()) continue;
      if (!doc_.parse(std::move(*data))) continue;
      if (!doc_.root().is_object()) continue;  // not an event: nothing to show
      return doc_.root();
    }
    ended_ = true;
  } catch (const Interrupted&) {
    // The user stopped this read; what follows in the stream waits for the
    // next turn.
  } catch (const StreamError&) {
    ended_ = true;
  }
  return std::nullopt;
}

bool wait_for_connected(ChatEventReader& events) {
  while (const auto event = events.next()) {
    if ((*event)["type"].as_string() == "stream.connected") return true;
  }
  return false;
}

void drain_until_idle(ChatEventReader& events, const std::function<void(std::string_view)>& emit) {
  while (const auto event = events.next()) {
    const ChatEventView v = render_chat_event(*event);
    if (!v.text.empty()) emit(v.text);
    if (v.ends_turn) return;
  }
}

void cmd_chat(const ChatOptions& o, Deps& deps) {
  const std::string agent_path = ApiPath("/agents").name(o.session).ns(o.ns);
  const std::string stream_path = ApiPath("/agents").name(o.session).lit("/stream").ns(o.ns);
  const std::string events_path = ApiPath("/agents").name(o.session).lit("/events").ns(o.ns);
  const Context ctx = _get_context(deps, true);

  // One line for a failed lookup: "not found" for a missing agent, the
  // call's own message for anything else (an unreachable platform is not a
  // missing agent).
  JsonDoc found;
  try {
    found = api_call(deps, "GET", agent_path, {.ctx = ctx, .quiet_status = 404});
  } catch (const ApiStatus&) {
    fail(deps.io, "agent '" + safe_text(o.session) + "' not found.");
  }
  const Json record = found.root();
  if (str(record, "type", "task") == "service") {
    _cmd_chat_service(o, deps, ctx, record);
    return;
  }
  const std::string phase = str(record, "phase");
  if (phase == "Complete" || phase == "Error") {
    deps.io.out(render_session_closed(o.session, phase));
    throw ExitRequest{1};
  }
  deps.io.out(render_session_chat_header(o.session, str(record, "agentDefinition"), str(record, "title")));
  deps.io.flush();  // the header stays visible while the stream connects

  // Ctrl-C from here until the stream says it is connected is a stream that
  // closed before the chat began.
  std::unique_ptr<HttpStream> stream;
  std::optional<HttpLineSource> lines;
  std::optional<ChatEventReader> events;
  bool connected = false;
  {
    InterruptScope scope;
    try {
      stream = api_stream(deps, "GET", stream_path, {.timeout = CHAT_STREAM_TIMEOUT, .live = true, .ctx = ctx});
    } catch (const ExitRequest&) {
      failure_line(deps.io, "  Cannot connect to session stream.");
      throw;
    } catch (const Interrupted&) {
      // Reported below, as any other stream that never connected.
    }
    if (stream) {
      stream->on_drained([&] { deps.io.flush(); });
      lines.emplace(*stream);
      events.emplace(*lines);
      connected = wait_for_connected(*events);
    }
  }
  clear_interrupt();
  if (!connected) {
    fail_with(deps.io, "  Stream closed unexpectedly.");
  }

  const auto emit = [&](std::string_view text) { deps.io.out(text); };
  for (;;) {
    deps.io.outln();
    const auto typed = deps.io.read_edited_line(chat_prompt());
    if (!typed) {
      // End of input or Ctrl-C: the session is told that the user has gone.
      clear_interrupt();
      deps.io.outln();
      post_event(deps, ctx, events_path, user_event("user.close_session"));
      return;
    }
    const std::string line = strip(*typed);
    if (is_exit_word(line)) {
      post_event(deps, ctx, events_path, user_event("user.close_session"));
      return;
    }
    if (line.empty()) continue;
    if (line == "/interrupt") {
      // The interrupted turn's events stay in the stream for the next drain.
      post_event(deps, ctx, events_path, user_event("user.interrupt"));
      continue;
    }
    const JsonValue message{{"type", "user.message"}, {"content", line}};
    if (!post_event(deps, ctx, events_path, message)) {
      failure_line(deps.io, "  Failed to send message.");
      continue;
    }
    {
      InterruptScope scope;  // Ctrl-C ends the wait for this turn, not the chat
      drain_until_idle(*events, emit);
    }
    clear_interrupt();
    deps.io.flush();
  }
}

void register_chat(Cmd& root, CommandTable& commands, const std::function<void(const ChatOptions&)>& handler) {
  add_command<ChatOptions>(
      root, commands, {"chat"}, "Interactive chat with a session",
      [](Cmd& sub, ChatOptions& o) {
        sub.add("session", o.session, "Session name to chat with").required();
        sub.add("-n,--namespace", o.ns, "Namespace");
        sub.examples(R"(
      Examples:
        kiv chat digest-x7k2                 # talk to a running task session
        kiv chat digest-x7k2 -n team-a       # the same, in the namespace team-a
  )");
      },
      handler);
}

}  // namespace kiv
