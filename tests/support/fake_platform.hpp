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

#include "server/platform_server.hpp"

namespace kivtest {

// The request, answer and WebSocket types are those of the server core
// (sim/server/platform_server.hpp), which the simulator shares.
using Json = nlohmann::ordered_json;
using kivserver::Headers;
using kivserver::Piece;
using kivserver::Request;
using kivserver::Response;
using kivserver::sse_data;
using kivserver::StreamEnd;
using kivserver::WsPeer;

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
