#include "commands/common/session_stream.hpp"

#include <memory>

#include "client/config.hpp"
#include "client/http.hpp"
#include "util/interrupt.hpp"
#include "util/io.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// A session may think for a long time between events; only this long a
// silence (or a connection that takes this long) counts as a failure.
constexpr long STREAM_IDLE_TIMEOUT = 600;

std::string stream_url(const Context& ctx, const std::string& name, const std::optional<std::string>& ns) {
  std::string_view base = ctx.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The name usually comes from the platform's answer, not from the user's
  // command line, so it is kept to one path segment.
  std::string url = std::string(base) + "/agents/" + percent_encode_segment(name) + "/stream";
  if (ns && !ns->empty()) url += "?namespace=" + *ns;
  return url;
}

}  // namespace

RenderedEvent render_session_event(const Json& event) {
  const std::string type = str(event, "type");
  if (type == "agent.message") {
    // The whole message repeats the pieces already shown.
    if (!bool_or(event, "partial", false)) return {};
    return {text_of(member(event, "content")), false};
  }
  if (type == "agent.tool_use") {
    const Json& input = member(event, "input");
    const std::string args = input.is_null() ? "{}" : json_display(input);
    return {"\n" + std::string(AMBER) + "  ⚙ " + str(event, "name") + RESET + "(" + cp_cut(args, TOOL_INPUT_CUT) +
                ")\n",
            false};
  }
  if (type == "agent.tool_result") {
    const std::string result = text_of(member(event, "result"));
    return {std::string(GRAY) + "  → " + cp_cut(result, TOOL_RESULT_CUT) + RESET + "\n", false};
  }
  if (type == "session.status_idle") {
    return {"\n\n" + std::string(GREEN) + "  ✓ Session complete" + RESET + "\n", true};
  }
  if (type == "session.status_error") {
    return {"\n\n" + std::string(RED) + "  ✗ Session error: " + str(event, "message") + RESET + "\n", true};
  }
  return {};  // stream.connected, agent.thinking and anything unknown
}

std::string render_stream_status_error(int status, std::string_view reason) {
  std::string line = std::string(RED) + "Error: " + std::to_string(status);
  if (!reason.empty()) line += " " + std::string(reason);
  return line + RESET + "\n";
}

std::string render_stream_failure(std::string_view reason) {
  return std::string(RED) + "Error streaming events: " + std::string(reason) + RESET + "\n";
}

std::string render_stopped() { return "\nStopped.\n"; }

void follow_session_events(LineSource& source, const std::function<void(std::string_view)>& emit) {
  SseEventReader reader(source);
  try {
    while (const auto event = reader.next()) {
      const RenderedEvent r = render_session_event(*event);
      if (!r.text.empty()) emit(r.text);
      if (r.final) return;
    }
  } catch (const Interrupted&) {
    emit(render_stopped());
  } catch (const StreamError& e) {
    // A read cut short by Ctrl-C is the user's stop, not a failure.
    emit(interrupt_requested() ? render_stopped() : render_stream_failure(e.reason));
  }
}

void _session_stream(const std::string& name, const std::optional<std::string>& ns) {
  const Context ctx = _get_context(true);
  HttpRequest req;
  req.method = "GET";
  req.url = stream_url(ctx, name, ns);
  req.headers = {"Authorization: Bearer " + ctx.token, "Accept: text/event-stream"};
  req.timeout_seconds = STREAM_IDLE_TIMEOUT;

  // Partial message text must be on the screen as soon as it arrives.
  const auto emit = [](std::string_view text) {
    out(text);
    flush_out();
  };

  InterruptScope scope;  // declared first: the stream closes before Ctrl-C ends the process again
  std::unique_ptr<HttpStream> stream;
  try {
    stream = HttpStream::open(req);
  } catch (const Interrupted&) {
    emit(render_stopped());
    return;
  } catch (const HttpError& e) {
    emit(interrupt_requested() ? render_stopped() : render_stream_failure(e.reason));
    return;
  }
  if (stream->status() < 200 || stream->status() >= 300) {
    emit(render_stream_status_error(stream->status(), stream->reason()));
    return;
  }
  HttpLineSource source(*stream);
  follow_session_events(source, emit);
}

}  // namespace kiv
