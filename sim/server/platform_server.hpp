#pragma once
// The HTTP and WebSocket server core shared by the test fake platform and the
// offline simulator (Boost.Beast on the server side): plain HTTP or TLS on one
// loopback port, keep-alive, chunked and event streams with pauses, streams
// whose pieces are made while they go out, abrupt resets, and WebSocket
// upgrades on the same port, served either on the connection's own thread
// (WsPeer) or full-duplex from any thread (WsChannel).
//
// Each connection is served on a thread of its own; the request function runs
// on that thread. What to answer is entirely the owner's: the server only
// reads requests, hands them over and writes what it is given.
//
// Bounds: a request's header must arrive, and every read or write make
// progress, within the idle time-out; a connection waiting for its next
// request is closed after it too. The number of open connections is capped
// (by default from the descriptor limit): at the cap, the connection that has
// waited longest for a request makes room for a new one, and with none
// waiting the new one is refused with 503. A request's body is read only once
// the owner has admitted its head, up to the limit it sets (413 above it),
// into memory or into a file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivserver {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct Request {
  std::string method;
  std::string target;      // exactly as sent: path and query
  Headers headers;         // in arrival order, names as sent
  std::string body;        // decoded from chunked transfer when the client chunked it
  // When the owner spooled the body (BodyPlan::spool_dir): the file holding
  // it, and `body` stays empty. The server removes the file once the answer
  // is made; an owner that keeps it renames it away first.
  std::filesystem::path body_file;
  bool websocket = false;  // an upgrade request that a WebSocket route took

  std::string path() const;   // target up to "?"
  std::string query() const;  // after "?", empty when none
  // First header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  Json json() const;  // the body parsed; throws nlohmann::json::parse_error
};

// A piece of a streamed answer, sent after waiting `pause`.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

// "data: {event}\n\n": one Server-Sent Event carrying a JSON object.
Piece sse_data(const Json& event, std::chrono::milliseconds pause = std::chrono::milliseconds{0});

// How a streamed answer ends once its pieces are out.
enum class StreamEnd {
  Finish,    // the terminating zero-length chunk; the connection stays usable
  Reset,     // TCP reset (SO_LINGER 0), no terminating chunk
  HoldOpen,  // nothing more, the connection stays open until the client goes
};

struct Response {
  int status = 200;
  std::optional<std::string> reason;  // the status line's phrase; the standard one when absent
  Headers headers;  // Content-Length is added unless given here
  std::string body;
  // Not empty: the body is this file's bytes (`body` is ignored), sent in
  // pieces with its length.
  std::filesystem::path body_file;

  bool streamed = false;  // send `pieces` chunked, one flush per piece
  std::vector<Piece> pieces;
  StreamEnd end = StreamEnd::Finish;
  // With `streamed`: after the pieces, the bytes this function gives, one
  // chunk each, until it gives nothing (then `end` applies). It may block,
  // but should come back within a second or so, with an empty text when it
  // has nothing yet: that is when a client that went away, or a server that
  // is stopping, is noticed.
  std::function<std::optional<std::string>()> source;

  bool hang = false;  // never answer; hold the connection until the client goes

  static Response json(const Json& body, int status = 200);
  static Response text(int status, std::string body, std::string content_type = "text/plain");
  static Response stream(std::vector<Piece> pieces, StreamEnd end = StreamEnd::Finish,
                         std::string content_type = "text/event-stream");
  static Response hung();
};

// The server side of one WebSocket connection, handed to a route's function on
// the connection's thread. Use it from that thread only.
class WsPeer {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };
  virtual ~WsPeer() = default;

  virtual const Request& request() const = 0;  // the upgrade request
  // Next data message. Pings are answered and recorded on the way. Empty once
  // the client has gone: close frame, end of stream or reset.
  virtual std::optional<Message> read() = 0;
  // false when the connection is gone.
  virtual bool write_text(std::string_view data) = 0;
  virtual bool write_binary(std::string_view data) = 0;
  virtual bool ping(std::string_view payload = {}) = 0;
  // Close frame, then wait for the client to answer it or to go.
  virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
  // Abrupt end: the TCP connection closes without a close frame.
  virtual void drop() = 0;
  // Payloads of the control frames seen by read() so far.
  virtual std::vector<std::string> pings() const = 0;
  virtual std::vector<std::string> pongs() const = 0;
  // Status code of the client's close frame, when it sent one.
  virtual std::optional<std::uint16_t> close_code() const = 0;
};

// The server side of a full-duplex WebSocket connection. Messages from the
// client arrive through WsDuplex::on_message; send() and close() may be called
// from any thread, at any time, also after the connection has gone (they then
// do nothing). Pings are answered by the server.
class WsChannel {
 public:
  virtual ~WsChannel() = default;
  virtual const Request& request() const = 0;  // the upgrade request
  // Queued; messages go out in the order of the calls.
  virtual void send(std::string data, bool binary) = 0;
  // Once the queued messages are out: a close frame, then the connection ends.
  virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
};

struct WsDuplex {
  // Runs on the server's I/O thread, one message at a time: keep it short
  // and never wait in it.
  std::function<void(std::string_view data, bool binary)> on_message;
  // Once, when the connection has ended, whoever ended it.
  std::function<void()> on_closed;
};

// What to do with an upgrade request: nothing (it is answered as an ordinary
// request), or one of the two kinds of WebSocket session.
struct Upgrade {
  std::function<void(WsPeer&)> peer;                                   // on the connection's thread
  std::function<WsDuplex(std::shared_ptr<WsChannel>)> duplex;          // full duplex
  explicit operator bool() const { return peer || duplex; }
};

struct TlsIdentity {
  std::string cert_chain_pem;  // leaf first, then its issuers
  std::string key_pem;
};

struct ServerOptions {
  std::optional<TlsIdentity> tls;
  // 0: a free port of the system's choosing. The server listens on
  // 127.0.0.1, and on ::1 too when that port is free there.
  unsigned short port = 0;
  // Open connections at most; 0: three quarters of the descriptor limit,
  // within 8 and 512.
  std::size_t max_connections = 0;
  // How long a connection may wait for a request, or a read or write stall.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

// How the body of an admitted request is read.
struct BodyPlan {
  std::uint64_t limit = std::uint64_t{1} << 32;  // bytes; a larger body is answered 413
  std::filesystem::path spool_dir;  // not empty: the body goes to a new file there
};

struct ServerHooks {
  // A request's head (its body not read yet) before anything else: a refusal
  // to send at once (the body is never read and the connection closes), or
  // nothing to read the body as `plan` says. WebSocket upgrades are not
  // asked; their bodies are limited to 64 KiB.
  std::function<std::optional<Response>(const Request& head, BodyPlan& plan)> admit;
  // For a WebSocket upgrade request: how to serve it, if at all.
  std::function<Upgrade(const Request&)> upgrade;
  // Every request just before it is served (req.websocket says whether an
  // upgrade was taken).
  std::function<void(const Request&)> arrived;
  // The answer to an ordinary request. An exception gives a 500 answer with
  // a JSON detail.
  std::function<Response(const Request&)> respond;
};

class Server {
 public:
  // Listens at once; throws std::runtime_error when the port cannot be had.
  Server(ServerOptions options, ServerHooks hooks);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  bool tls() const;

  // Stops at once, also with clients still connected: every connection is
  // shut down, and the call returns when all their threads have ended.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivserver
