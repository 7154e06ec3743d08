#pragma once
// The pure pieces of `kiv relay`: the relay's JSON message set in both
// directions, the addresses the bridge uses, and every line it prints. No
// I/O, clock or environment in here.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {

// The relay endpoint on the agent's public address: http(s) becomes ws(s),
// a trailing "/" is dropped, and the token is appended as typed.
std::string relay_ws_url(std::string_view public_url, std::string_view token);

// Why the bridge will not connect to this public address for a platform
// reached at `platform_url`: an https platform whose agent offers only plain
// http would have the relay token and the browser's traffic cross the
// network in clear. Nothing when it may.
std::optional<std::string> relay_downgrade_refusal(std::string_view platform_url, std::string_view public_url);

// Chrome's HTTP base and a DevTools WebSocket address: always the loopback
// name at the user's port.
std::string chrome_http_base(int port);
std::string chrome_ws_url(int port, std::string_view path);

// Why a path that came from the relay (or from Chrome's own answer) is not
// requested: it must be an absolute path on localhost:{port}, so anything
// that could name another host or port, or break the request line (no
// leading "/", a leading "//", blanks and control characters), is refused.
// Nothing when the path may be used.
std::optional<std::string> devtools_path_refusal(std::string_view path, int port);

// The browser-wide target path that Chrome's /json/version answer reports:
// its webSocketDebuggerUrl with every "ws://localhost:{port}" removed.
std::string browser_target_path(Json version, int port);

// One message from the relay, read field by field with the defaults of the
// message set. `error` is set when the message cannot be acted on: the text
// is not JSON, or cdp_open lacks its session_id or ws_path.
struct RelayMessage {
  std::string type;
  std::optional<JsonValue> req_id;  // http_request: absent (or null) when not given
  std::string path;                 // http_request: "/json" when absent
  std::string session_id;
  std::string ws_path;
  std::string data;
  std::optional<std::string> error;
};
RelayMessage parse_relay_message(std::string_view text);

// Messages to the relay, as the text of one frame.
std::string relay_http_response(const JsonValue& req_id, const JsonValue& body);
std::string relay_cdp_message(std::string_view session_id, std::string_view data);
std::string relay_cdp_close(std::string_view session_id);
std::string relay_pong();
// The `body` of an http_response that failed.
JsonValue relay_http_error(std::string_view description);

// A close frame's payload for a message line: printable ASCII as it is,
// every other byte as \x and two lower-case hex digits.
std::string escape_close_payload(std::string_view payload);
// The first 8 characters of a session id, safe for the terminal.
std::string short_session(std::string_view session_id);

// The lines, each ending in "\n". Texts from the relay, the platform or
// Chrome go through the terminal-safe filter here.
std::string render_relay_banner(int port, std::string_view name, std::string_view public_url);
std::string render_relay_no_url(std::string_view name);
std::string render_relay_error(std::string_view message);
std::string render_relay_connected(bool again);
std::string render_relay_disconnected(std::string_view message);
std::string render_relay_waiting(int attempt, long long remaining_seconds);
std::string render_relay_gave_up();
std::string render_relay_quit();
std::string render_session_closed(std::string_view session_id);
std::string render_session_opened(std::string_view session_id, std::string_view ws_path);
std::string render_session_ended(std::string_view session_id, std::string_view reason);
std::string render_open_failed(std::string_view ws_path, std::string_view message);

}  // namespace kiv
