#pragma once
// The client side of the WebSocket protocol (RFC 6455) over a connection
// that libcurl opens as it opens every request (curl_connect.hpp): the same
// proxy variables, a CONNECT tunnel through the proxy, and for wss TLS with
// the trust anchors of tls.hpp (certificate chain and host name always
// verified). The frames are this module's own.
//
// No event loop and no threads of its own. A connection is shared by one
// reading thread and any number of writing threads: frame writes are
// serialised by the connection's write lock, so a keep-alive ping never
// interleaves with a data frame. Any thread may close the connection; a
// reader blocked in _ws_recv then fails at once, and closed_locally() tells
// it that the end was ours. The connection's resources go with the last
// owner, so a reader still running never touches freed memory.
//
// Nothing is answered automatically: replying to pings and stopping on close
// frames are the callers' work, and the client never sends a close frame.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr int WS_CONTINUATION = 0;
inline constexpr int WS_TEXT = 1;
inline constexpr int WS_BINARY = 2;
inline constexpr int WS_CLOSE = 8;
inline constexpr int WS_PING = 9;
inline constexpr int WS_PONG = 10;

// A frame or an assembled message larger than this ends the connection with
// an error: a hostile peer must not be able to exhaust the memory.
inline constexpr std::uint64_t WS_MAX_MESSAGE = std::uint64_t{64} << 20;

// Every failure of the client; what() is the message for the user.
struct WsError : std::runtime_error {
  explicit WsError(const std::string& what) : std::runtime_error(what) {}
};

struct WsMessage {
  int opcode = 0;
  std::string payload;
};

class WsConnection {
 public:
  struct Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Ends the TCP connection (and TLS) at once, from any thread; a reader
  // blocked on it wakes and fails. Closing twice is harmless.
  void close();
  // Whether close() was called: a failed read after it is our own doing.
  bool closed_locally() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// How long opening may take in all: TCP, the proxy tunnel and TLS (15
// seconds of it at most), then the upgrade's answer. A peer that accepts
// and never answers must not hold the command.
struct WsConnectOptions {
  std::chrono::milliseconds open_limit{std::chrono::seconds(30)};
  // A peer on this machine (the local Chrome): never through a proxy.
  bool direct = false;
};

// Opens ws://host[:port][/path[?query]] or wss://... within the options'
// limit. Messages: "Invalid WebSocket URL: ..." (the query left out, since
// credentials travel there), a description of a failed connect, proxy
// tunnel or TLS set-up, "Connection closed during WebSocket handshake",
// "WebSocket upgrade failed: {status line}", "no WebSocket upgrade answer
// from {host:port} within {n} seconds".
std::shared_ptr<WsConnection> _ws_connect(std::string_view url, const WsConnectOptions& options = {});

// One frame with this opcode, the whole payload masked with a fresh key.
void _ws_frame(WsConnection& c, int opcode, std::string_view data);

// One data message in one frame: text (opcode 1) or binary (opcode 2).
enum class WsData { Text, Binary };
void _ws_send(WsConnection& c, std::string_view data, WsData kind);

// Frees what the crypto library keeps for the calling thread (the random
// generators behind handshake keys and frame masks). A detached thread that
// used WebSockets calls it when its work is done: otherwise that state is
// freed only as the thread exits, which the process may not wait for.
void _ws_thread_done();

// Blocks until one complete data message or one control frame (close, ping,
// pong; also between the fragments of a message) has arrived. "WebSocket
// closed" when the peer ends the stream first.
WsMessage _ws_recv(WsConnection& c);

// ── Pieces, exposed for tests ────────────────────────────────────────────

struct WsUrl {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string host_port;  // as written in the URL: the Host line
  std::uint16_t port = 0;
  std::string path;  // "/" when the URL has none; the query included
};
// Throws WsError for a URL that is not ws:// or wss:// or has a bad port.
WsUrl parse_ws_url(std::string_view url);

// The opening handshake's request, every line ended by CR LF.
std::string ws_handshake_request(const WsUrl& url, std::string_view key);

// A connection with no socket over bytes already received (after the
// opening handshake): _ws_recv reads its frames and then finds the peer's
// end. The frame reader without a server, for tests.
std::shared_ptr<WsConnection> ws_connection_over(std::string bytes);

// A client frame: FIN set, the mask bit set, the shortest length form, the
// key, the payload XORed with it.
std::string ws_client_frame(int opcode, std::string_view payload, const std::array<unsigned char, 4>& key);

}  // namespace kiv
