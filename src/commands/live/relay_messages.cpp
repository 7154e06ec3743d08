/*
 * Turns the relay's JSON text into a RelayMessage and back, builds the addresses the bridge
 * connects to, and formats its terminal lines. The functions keep no state of their own; the
 * bridge's threads pass values in and send or print what comes back. A path read by
 * parse_relay_message must pass devtools_path_refusal before chrome_http_base or chrome_ws_url
 * puts localhost in front of it, because those two check nothing.
 */
#include "commands/live/relay_messages.hpp"

#include <cstdio>

#include "client/request.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

std::string relay_ws_url(std::string_view public_url, std::string_view token) {
  std::string base = websocket_url(public_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/kiv/cdp-relay/bridge";
  if (!token.empty()) url += "?token=" + std::string(token);
  return url;
}

std::optional<std::string> relay_downgrade_refusal(std::string_view platform_url, std::string_view public_url) {
  const auto lower_starts = [](std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
      const char c = text[k] >= 'A' && text[k] <= 'Z' ? static_cast<char>(text[k] - 'A' + 'a') : text[k];
      if (c != prefix[k]) return false;
    }
    return true;
  };
  if (!lower_starts(platform_url, "https://") || lower_starts(public_url, "https://")) return std::nullopt;
  return "the platform is reached over https, but the agent's address " + std::string(public_url) +
         " is not: refusing to bridge the browser over an unencrypted connection";
}

std::string chrome_http_base(int port) { return "http://localhost:" + std::to_string(port); }

std::string chrome_ws_url(int port, std::string_view path) {
  return "ws://localhost:" + std::to_string(port) + std::string(path);
}

std::optional<std::string> devtools_path_refusal(std::string_view path, int port) {
  // The empty test must come before front(), which is undefined on an empty string. The leading
  // "/" keeps the host fixed: "@other/x" put after "localhost:9222" would turn that part into user
  // info and make "other" the host.
  if (path.empty() || path.front() != '/' || starts_with(path, "//"))
    return "only paths on localhost:" + std::to_string(port) + " are bridged";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Accepts 0x21 to 0x7E. CR and LF fall below that range, so a path cannot end the request line
    // and add header lines of its own.
    if (c <= 0x20 || c >= 0x7F) return std::string("a path holds printable ASCII without blanks only");
  }
  return std::nullopt;
}

std::string browser_target_path(Json version, int port) {
  std::string url = str(version, "webSocketDebuggerUrl");
  const std::string prefix = chrome_ws_url(port, "");
  for (std::size_t at = url.find(prefix); at != std::string::npos; at = url.find(prefix, at)) url.erase(at, prefix.size());
  return url;
}

// An unknown type is no error: it comes back with only `type` set, and handle_relay_message lets
// it pass without acting.
RelayMessage parse_relay_message(std::string_view text) {
  RelayMessage m;
  JsonDoc doc;
  if (!doc.parse(text)) {
    m.error = "the relay sent a message that is not JSON";
    return m;
  }
  const Json j = doc.root();
  m.type = str(j, "type");
  if (m.type == "http_request") {
    // Kept as a JSON value so that the answer carries the id back in the type it came in. Without
    // one, _do_http sends no answer.
    if (has(j, "req_id")) m.req_id = to_value(j["req_id"]);
    m.path = str(j, "path", "/json");
  } else if (m.type == "cdp_open") {
    // Checks for strings, not for content: an empty ws_path passes here and is refused later by
    // devtools_path_refusal.
    if (!j["session_id"].is_string() || !j["ws_path"].is_string()) {
      m.error = "the relay sent cdp_open without session_id or ws_path";
      return m;
    }
    m.session_id = str(j, "session_id");
    m.ws_path = str(j, "ws_path");
  } else if (m.type == "cdp_message") {
    m.session_id = str(j, "session_id");
    m.data = str(j, "data");
  } else if (m.type == "cdp_close") {
    m.session_id = str(j, "session_id");
  }
  return m;
}

// Forwarded requests run on separate threads and may finish in any order, so req_id is what ties
// an answer to its request.
std::string relay_http_response(const JsonValue& req_id, const JsonValue& body) {
  JsonValue m = JsonValue::object();
  m["type"] = "http_response";
  m["req_id"] = req_id;
  m["body"] = body;
  return json_body(m);
}

// The DevTools message travels as a JSON string, not as nested JSON. chrome_reader checks that it
// is valid UTF-8 before calling.
std::string relay_cdp_message(std::string_view session_id, std::string_view data) {
  JsonValue m = JsonValue::object();
  m["type"] = "cdp_message";
  m["session_id"] = std::string(session_id);
  m["data"] = std::string(data);
  return json_body(m);
}

std::string relay_cdp_close(std::string_view session_id) {
  JsonValue m = JsonValue::object();
  m["type"] = "cdp_close";
  m["session_id"] = std::string(session_id);
  return json_body(m);
}

std::string relay_pong() { return R"({"type":"pong"})"; }

JsonValue relay_http_error(std::string_view description) {
  JsonValue e = JsonValue::object();
  // The description may quote exception text or a path from the relay, and JSON must be valid
  // UTF-8.
  e["error"] = utf8_repair(description);
  return e;
}

std::string escape_close_payload(std::string_view payload) {
  std::string out;
  for (const char ch : payload) {
    // Without the cast, a byte from 0x80 up could be negative as a char and print as more than two
    // hex digits. Close code 1000 arrives as bytes 03 E8 and becomes \x03\xe8.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The repair comes first so that the cut works on valid UTF-8.
std::string short_session(std::string_view session_id) { return safe_text(cp_cut(utf8_repair(session_id), 8)); }

std::string render_relay_banner(int port, std::string_view name, std::string_view public_url) {
  return "Chrome CDP  : " + chrome_http_base(port) + "\n" + "Agent       : " + safe_text(name) + "  (" +
         safe_text(public_url) + ")\n" + "Connecting...\n";
}

std::string render_relay_no_url(std::string_view name) {
  // The name goes in unfiltered because render_relay_error filters the whole message.
  return render_relay_error("agent '" + std::string(name) + "' has no public URL yet (status.url is empty).");
}

std::string render_relay_error(std::string_view message) {
  return styled(RED, "Error:") + " " + safe_text(message) + "\n";
}

std::string render_relay_connected(bool again) {
  return styled(GREEN, again ? "Reconnected." : "Connected.") + " Waiting for agent to request Chrome...\n\n";
}

std::string render_relay_disconnected(std::string_view message) {
  return "\n" + styled(YELLOW, "Relay disconnected:") + " " + safe_text(message) + "\n";
}

std::string render_relay_waiting(int attempt, long long remaining_seconds) {
  // The caller passes whole seconds, rounded down and not below 0: 12.9 seconds left shows as 12s.
  return styled(YELLOW, "Waiting for agent to come back...") + " (attempt " + std::to_string(attempt) + ", " +
         std::to_string(remaining_seconds) + "s left \u2014 Ctrl+C to quit)\n";
}

std::string render_relay_gave_up() {
  return styled(RED, "Could not reconnect after 10 minutes. Giving up.") + "\n";
}

std::string render_relay_quit() { return "\nDisconnected.\n"; }

std::string render_session_closed(std::string_view session_id) {
  return "  " + styled(DIM, "[-]") + " session " + short_session(session_id) + " closed\n";
}

std::string render_session_opened(std::string_view session_id, std::string_view ws_path) {
  return "  " + styled(GREEN, "[+]") + " session " + short_session(session_id) + " \u2192 Chrome " +
         safe_text(ws_path) + "\n";
}

std::string render_session_ended(std::string_view session_id, std::string_view reason) {
  return "  " + styled(DIM, "[-]") + " session " + short_session(session_id) + ": " + safe_text(reason) +
         "\n";
}

// When the retry with Chrome's current browser target fails too, open_chrome_ws still passes the
// path first asked for and the first error.
std::string render_open_failed(std::string_view ws_path, std::string_view message) {
  return "  " + styled(DIM, "[-]") + " failed to open Chrome " + safe_text(ws_path) + ": " +
         safe_text(message) + "\n";
}

}  // namespace kiv
