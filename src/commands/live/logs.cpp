#include "commands/live/logs.hpp"

#include <memory>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/live/register.hpp"
#include "commands/nouns/session/session_stream.hpp"
#include "util/diagnostic.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"
#include "util/view.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// A followed log may be quiet for a long time: only this long a silence (or
// a connection that takes this long) is a failure.
constexpr long FOLLOW_TIMEOUT = 3600;
constexpr std::size_t READ_BLOCK = 64 * 1024;

// Where the text can be cut without splitting a character that is still
// arriving: before a lead byte whose sequence is not complete yet.
std::size_t char_boundary(std::string_view t) {
  const std::size_t n = t.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(t[n - back]);
    if (c < 0x80) return n;
    if (c >= 0xC0) {
      const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return len > back ? n - back : n;
    }
  }
  return n;
}

}  // namespace

std::string logs_path(const std::string& name, const std::string& tail, bool follow,
                      const std::optional<std::string>& ns) {
  return ApiPath("/agents")
      .name(name)
      .lit("/logs")
      .query("tail", tail.empty() ? std::string("50") : tail)
      .query("follow", follow ? "true" : "false")
      .ns(ns);
}

std::string render_logs_banner(const std::string& name) {
  return "Streaming logs for " + styled(BOLD, name) + " (ctrl+c to stop)...\n\n";
}

std::string render_logs_once(Json answer) {
  const Json logs = answer["logs"];
  if (logs.is_null()) return "(no logs)\n";
  return text_of(logs) + "\n";
}

void LogLines::put(std::string_view text) {
  if (text.empty()) return;
  if (utf8_valid(text)) {  // the usual case, also for logs that are not ASCII
    emit_(text);
  } else {
    repaired_ = utf8_repair(text);
    emit_(repaired_);
  }
}

void LogLines::feed(std::string_view bytes) {
  const std::size_t nl = bytes.rfind('\n');
  if (nl == std::string_view::npos) {
    pending_.append(bytes);
    if (pending_.size() > LOG_MAX_PENDING) {
      const std::size_t cut = char_boundary(pending_);
      put(std::string_view(pending_).substr(0, cut));
      pending_.erase(0, cut);
    }
    return;
  }
  // A line feed never belongs to a multi-byte sequence, so the complete
  // lines can be repaired together, as if one by one.
  if (pending_.empty()) {
    put(bytes.substr(0, nl + 1));
  } else {
    pending_.append(bytes.substr(0, nl + 1));
    put(pending_);
    pending_.clear();
  }
  pending_.append(bytes.substr(nl + 1));
}

void LogLines::finish() {
  put(pending_);
  pending_.clear();
}

void cmd_logs(const LogsOptions& o, Deps& deps) {
  const bool follow = o.follow || !o.no_follow;
  const std::string path = logs_path(o.name, o.tail, follow, o.ns);
  deps.io.out(render_logs_banner(o.name));
  deps.io.flush();

  // The agent's text: on a terminal nothing in it may drive the terminal but
  // colour; elsewhere it stays as sent.
  const bool tty = deps.io.stdout_is_tty();
  const auto on_terminal = [tty](std::string text) { return tty ? safe_agent_output(text) : text; };

  InterruptScope scope;
  try {
    const Context ctx = _get_context(deps, true);
    if (!follow) {
      const JsonDoc answer = api_call(deps, "GET", path, ApiArgs{.ctx = ctx});
      deps.io.out(on_terminal(render_logs_once(answer.root())));
      return;
    }
    const auto stream = api_stream(deps, "GET", path, ApiArgs{.timeout = FOLLOW_TIMEOUT, .live = true, .ctx = ctx});
    // What was received goes out in one write once it is used up: a live log
    // shows each line at once, a burst costs one write per buffer.
    stream->on_drained([&] { deps.io.flush(); });
    LogLines lines([&](std::string_view text) {
      if (tty) {
        deps.io.out(safe_agent_output(text));
      } else {
        deps.io.out(text);
      }
    });
    std::string block;
    char last = '\n';  // the last byte received
    try {
      for (;;) {
        block.clear();
        if (stream->read_some(block, READ_BLOCK) == 0) break;
        last = block.back();
        lines.feed(block);
        if (interrupt_requested()) throw Interrupted{};
      }
    } catch (const HttpError& e) {
      // The transfer broke after it began (a reset, a body cut short, a TLS
      // or HTTP/2 error, an hour without a line): what did arrive is shown,
      // its last line closed, then the failure. A clean end of the body is
      // the log's own end.
      if (interrupt_requested()) throw Interrupted{};
      lines.finish();
      if (last != '\n') deps.io.out("\n");
      deps.io.flush();
      fail(deps.io, "log stream failed: " + safe_text(e.what()));
    }
    lines.finish();
    stream->close();
  } catch (const Interrupted&) {
    deps.io.out(render_stopped());
  }
}

}  // namespace kiv
