#include "commands/nouns/session/session_stream.hpp"

#include <iterator>
#include <memory>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/request.hpp"
#include "client/url.hpp"
#include "net/http.hpp"
#include "util/diagnostic.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// A session may think for a long time between events; only this long a
// silence (or a connection that takes this long) counts as a failure.
constexpr long STREAM_IDLE_TIMEOUT = 600;
// An error answer is read for its detail, up to this much.
constexpr std::size_t STREAM_ERROR_BODY_MAX = 1u << 20;

// What was shown stays above the failure, which goes to standard error.
[[noreturn]] void stream_cut(Deps& deps, std::string_view reason) {
  deps.io.flush();
  fail(deps.io, render_stream_cut(reason));
}

}  // namespace

std::string render_session_header(const std::string& session, const std::string& agent,
                                  const std::optional<std::string>& task) {
  std::string h =
      "Session " + styled(BOLD, safe_text(session)) + " created on Agent " + styled(BOLD, safe_text(agent)) + ".\n";
  if (task && !task->empty()) h += "  Task: " + safe_text(*task) + "\n";
  h += "\nStreaming events (ctrl+c to stop):\n\n";
  return h;
}

bool render_session_event(Json event, std::string& out) {
  // Every member a view may read, found in one pass over the event.
  enum { TYPE, PARTIAL, CONTENT, NAME, INPUT, RESULT, MESSAGE };
  static constexpr std::string_view KEYS[] = {"type", "partial", "content", "name", "input", "result", "message"};
  Json m[std::size(KEYS)];
  event.members(KEYS, m);
  const std::string_view type = m[TYPE].as_string();
  // A burst of events is mostly message pieces: they are written straight
  // into `out`, and a string member is read where it lies.
  std::string held;
  if (type == "agent.message") {
    // The whole message repeats the pieces already shown.
    if (m[PARTIAL].is_bool() && m[PARTIAL].as_bool()) append_safe_block(out, text_view_of(m[CONTENT], held));
    return false;
  }
  if (type == "agent.tool_use") {
    std::string_view args = "{}";
    if (!m[INPUT].is_null()) args = held = json_display(m[INPUT]);
    std::string name_held;
    out.push_back('\n');
    append_styled(out, AMBER, [&](std::string& o) {
      o.append("  ⚙ ");
      append_safe_text(o, text_view_of(m[NAME], name_held));
    });
    out.push_back('(');
    append_safe_text(out, cp_prefix(args, TOOL_INPUT_CUT));
    out.append(")\n");
    return false;
  }
  if (type == "agent.tool_result") {
    append_styled(out, GRAY, [&](std::string& o) {
      o.append("  → ");
      append_safe_block(o, cp_prefix(text_view_of(m[RESULT], held), TOOL_RESULT_CUT));
    });
    out.push_back('\n');
    return false;
  }
  if (type == "session.status_idle") {
    out.append("\n\n");
    append_styled(out, GREEN, [](std::string& o) { o.append("  ").append(TICK).append(" Session complete"); });
    out.push_back('\n');
    return true;
  }
  if (type == "session.status_error") {
    out.append("\n\n");
    append_styled(out, RED, [&](std::string& o) {
      o.append("  ").append(CROSS).append(" Session error: ");
      append_safe_block(o, text_view_of(m[MESSAGE], held));
    });
    out.push_back('\n');
    return true;
  }
  return false;  // stream.connected, agent.thinking and anything unknown
}

std::string render_stream_cut(std::string_view reason) {
  return "the session's event stream ended before the session finished: " + safe_text(reason);
}

std::string render_stopped() { return "\nStopped.\n"; }

StreamOutcome follow_session_events(LineSource& source, const std::function<void(std::string_view)>& emit) {
  bool line_open = false;  // the last text written did not end its line
  auto show = [&](std::string_view text) {
    if (text.empty()) return;
    emit(text);
    line_open = text.back() != '\n';
  };
  auto cut = [&](std::string reason) {
    if (line_open) emit("\n");
    return StreamOutcome{StreamOutcome::End::Cut, std::move(reason)};
  };
  // The text of the events read from the lines at hand goes out in one
  // piece, before the reader asks for more.
  std::string text;
  const auto show_held = [&] {
    show(text);
    text.clear();
  };
  SseEventReader reader(source);
  reader.before_read(show_held);
  try {
    while (const auto event = reader.next()) {
      if (render_session_event(*event, text)) {
        show_held();
        return {};
      }
    }
  } catch (const Interrupted&) {
    show_held();
    emit(render_stopped());
    return {StreamOutcome::End::Stopped, {}};
  } catch (const StreamError& e) {
    show_held();
    // A read cut short by Ctrl-C is the user's stop, not a failure.
    if (interrupt_requested()) {
      emit(render_stopped());
      return {StreamOutcome::End::Stopped, {}};
    }
    return cut(e.what());
  }
  // A clean end of the body says nothing about the session: a proxy's idle
  // time-out or a load balancer ends streams that way too.
  return cut("the server ended the stream");
}

void _session_stream(Deps& deps, const std::string& name, const std::optional<std::string>& ns) {
  const Context ctx = _get_context(deps, true);
  // The name usually comes from the platform's answer, not from the user's
  // command line, so it is kept to one path segment.
  HttpRequest req = authed_request(ctx, "GET", ApiPath("/agents").platform_name(name).lit("/stream").ns(ns),
                                   STREAM_IDLE_TIMEOUT);
  req.headers.emplace_back("Accept: text/event-stream");
  req.live = true;

  const auto emit = [&](std::string_view text) { deps.io.out(text); };

  InterruptScope scope;  // declared first: the stream closes before Ctrl-C ends the process again
  std::unique_ptr<HttpStream> stream;
  try {
    stream = open_checked(
        deps, req,
        [&](const OpenFailure& f) {
          if (f.error && interrupt_requested()) throw Interrupted{};
          stream_cut(deps, f.error ? std::string(f.error->what()) : f.detail);
        },
        STREAM_ERROR_BODY_MAX);
  } catch (const Interrupted&) {
    emit(render_stopped());
    return;
  }
  // Everything rendered from the bytes at hand goes out in one write before
  // the stream waits for more: a live stream shows each piece at once, a
  // burst costs one write per buffer.
  stream->on_drained([&] { deps.io.flush(); });
  HttpLineSource source(*stream);
  const StreamOutcome outcome = follow_session_events(source, emit);
  deps.io.flush();
  if (outcome.end == StreamOutcome::End::Cut) stream_cut(deps, outcome.reason);
}

}  // namespace kiv
