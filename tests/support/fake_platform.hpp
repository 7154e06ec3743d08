#pragma once
// An in-process stand-in for the platform's HTTP API, for end-to-end tests:
// scripted routes, a log of every request that arrived, JSON and raw answers,
// chunked and event streams with pauses, abrupt resets, TLS with a throw-away
// CA, and WebSocket upgrades on the same port (Boost.Beast on the server side,
// so the client meets a real, independent implementation of the protocol).
//
// Each connection is served on its own thread; handlers run on that thread.
// Routes may be added or replaced at any time, also while a client is talking
// to the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivtest {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it reached the server.
struct Request {
  std::string method;
  std::string target;      // exactly as sent: path and query
  Headers headers;         // in arrival order, names as sent
  std::string body;        // decoded from chunked transfer when the client chunked it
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

  bool streamed = false;  // send `pieces` chunked, one flush per piece
  std::vector<Piece> pieces;
  StreamEnd end = StreamEnd::Finish;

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

enum class Tls {
  None,
  Trusted,    // certificate for localhost and 127.0.0.1, signed by ca_file()
  Untrusted,  // same names, signed by another CA that nothing trusts
  WrongHost,  // signed by ca_file(), but for the name "wrong.invalid" only
};

class FakePlatform {
 public:
  explicit FakePlatform(bool tls = false);
  explicit FakePlatform(Tls tls);
  ~FakePlatform();  // stops at once, also with clients still connected
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:PORT", or "https://localhost:PORT" with TLS.
  std::string url() const;
  unsigned short port() const;
  // PEM of the throw-away CA that signs the Trusted and WrongHost certificates
  // (one per test process, made at run time in a temporary folder).
  static std::string ca_file();

  // Routes. A target with a query matches that exact target only; a target
  // without one matches its path whatever the query. The exact match wins.
  // Registering a method and target again replaces the earlier answer.
  // The platform is strict: an unrouted request fails the test (and gets
  // 404 {"detail":"no route for METHOD TARGET"}), and so does a route that
  // was never requested by the time the platform goes, unless the test said
  // allow_unused_routes() (a route that must not be reached, say), or
  // allow_unrouted() for a test of the fallback answer itself.
  void json(const std::string& method, const std::string& target, const Json& body,
            int status = 200);
  // Error answer; with a detail the body is {"detail": detail}, else {}.
  void error(const std::string& method, const std::string& target, int status,
             std::optional<Json> detail = std::nullopt);
  // Error answer whose body is not JSON.
  void error_text(const std::string& method, const std::string& target, int status,
                  std::string body, std::string content_type = "text/html");
  // Exactly these headers and bytes (Content-Length added unless given; with a
  // given Content-Length the connection is closed after the answer).
  void raw(const std::string& method, const std::string& target, int status, Headers headers,
           std::string bytes);
  void handler(const std::string& method, const std::string& target,
               std::function<Response(const Request&)> fn);
  void stream(const std::string& method, const std::string& target, std::vector<Piece> pieces,
              StreamEnd end = StreamEnd::Finish, std::string content_type = "text/event-stream");
  // GET target as an event stream; build the pieces with sse_data() or by hand.
  void sse(const std::string& target, std::vector<Piece> pieces, StreamEnd end = StreamEnd::Finish);
  // Accept the request and never answer it.
  void hang(const std::string& method, const std::string& target);
  // WebSocket upgrades of this path (any query). An upgrade of a path without
  // a WebSocket route is routed as an ordinary request (so an error route
  // rejects it). When fn returns with the connection still open, the server
  // closes it with status 1000.
  void websocket(const std::string& path, std::function<void(WsPeer&)> fn);

  void allow_unused_routes();
  void allow_unrouted();

  // Every request in arrival order, WebSocket upgrades included.
  std::vector<Request> requests() const;
  // Those whose path (target without query) is `path`.
  std::vector<Request> requests(std::string_view path) const;
  void clear_requests();
  // Waits until `count` requests with this path have arrived.
  ::testing::AssertionResult wait_for_request(
      std::string_view path, std::size_t count = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivtest
