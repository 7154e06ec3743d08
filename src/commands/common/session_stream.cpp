#include "commands/common/session_stream.hpp"

#include <memory>

#include "client/config.hpp"
#include "client/request.hpp"
#include "client/url.hpp"
#include "net/http.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// A session may think for a long time between events; only this long a
// silence (or a connection that takes this long) counts as a failure.
constexpr long STREAM_IDLE_TIMEOUT = 600;

}  // namespace

std::string render_session_header(const std::string& session, const std::string& agent,
                                  const std::optional<std::string>& task) {
  std::string h = std::string("Session ") + BOLD + safe_text(session) + RESET + " created on Agent " + BOLD +
                  safe_text(agent) + RESET + ".\n";
  if (task && !task->empty()) h += "  Task: " + safe_text(*task) + "\n";
  h += "\nStreaming events (ctrl+c to stop):\n\n";
  return h;
}

RenderedEvent render_session_event(Json event) {
  const std::string_view type = event["type"].as_string();
  if (type == "agent.message") {
    // The whole message repeats the pieces already shown.
    if (!bool_or(event, "partial", false)) return {};
    return {safe_block(text_of(event["content"])), false};
  }
  if (type == "agent.tool_use") {
    const Json input = event["input"];
    const std::string args = input.is_null() ? "{}" : json_display(input);
    return {"\n" + std::string(AMBER) + "  ⚙ " + safe_text(str(event, "name")) + RESET + "(" +
                safe_text(cp_cut(args, TOOL_INPUT_CUT)) + ")\n",
            false};
  }
  if (type == "agent.tool_result") {
    const std::string result = text_of(event["result"]);
    return {std::string(GRAY) + "  → " + safe_block(cp_cut(result, TOOL_RESULT_CUT)) + RESET + "\n", false};
  }
  if (type == "session.status_idle") {
    return {"\n\n" + std::string(GREEN) + "  ✓ Session complete" + RESET + "\n", true};
  }
  if (type == "session.status_error") {
    return {"\n\n" + std::string(RED) + "  ✗ Session error: " + safe_block(str(event, "message")) + RESET + "\n", true};
  }
  return {};  // stream.connected, agent.thinking and anything unknown
}

std::string render_stream_status_error(int status, std::string_view reason) {
  std::string line = std::string(RED) + "Error: " + std::to_string(status);
  if (!reason.empty()) line += " " + safe_text(reason);
  return line + RESET + "\n";
}

std::string render_stream_failure(std::string_view reason) {
  return std::string(RED) + "Error streaming events: " + safe_text(reason) + RESET + "\n";
}

std::string render_stopped() { return "\nStopped.\n"; }

void follow_session_events(LineSource& source, const std::function<void(std::string_view)>& emit) {
  bool line_open = false;  // the last text written did not end its line
  auto show = [&](std::string_view text) {
    if (text.empty()) return;
    emit(text);
    line_open = text.back() != '\n';
  };
  auto fail = [&](const std::string& line) {
    if (line_open) emit("\n");
    emit(line);
  };
  SseEventReader reader(source);
  try {
    while (const auto event = reader.next()) {
      const RenderedEvent r = render_session_event(*event);
      show(r.text);
      if (r.final) return;
    }
  } catch (const Interrupted&) {
    emit(render_stopped());
  } catch (const StreamError& e) {
    // A read cut short by Ctrl-C is the user's stop, not a failure.
    if (interrupt_requested()) {
      emit(render_stopped());
    } else {
      fail(render_stream_failure(e.what()));
    }
  }
}

void _session_stream(Deps& deps, const std::string& name, const std::optional<std::string>& ns) {
  const Context ctx = _get_context(deps, true);
  // The name usually comes from the platform's answer, not from the user's
  // command line, so it is kept to one path segment.
  HttpRequest req = authed_request(ctx, "GET", ApiPath("/agents").platform_name(name).lit("/stream").ns(ns),
                                   STREAM_IDLE_TIMEOUT);
  req.headers.emplace_back("Accept: text/event-stream");

  const auto emit = [&](std::string_view text) { deps.io.out(text); };

  InterruptScope scope;  // declared first: the stream closes before Ctrl-C ends the process again
  std::unique_ptr<HttpStream> stream;
  try {
    stream = deps.http.open(req);
  } catch (const Interrupted&) {
    emit(render_stopped());
    return;
  } catch (const HttpError& e) {
    emit(interrupt_requested() ? render_stopped() : render_stream_failure(e.what()));
    return;
  }
  if (stream->status() < 200 || stream->status() >= 300) {
    emit(render_stream_status_error(stream->status(), stream->reason()));
    return;
  }
  // Everything rendered from the bytes at hand goes out in one write before
  // the stream waits for more: a live stream shows each piece at once, a
  // burst costs one write per buffer.
  stream->on_drained([&] { deps.io.flush(); });
  HttpLineSource source(*stream);
  follow_session_events(source, emit);
  deps.io.flush();
}

}  // namespace kiv
