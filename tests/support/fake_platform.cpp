#include "support/fake_platform.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/tls_material.hpp"

namespace kivtest {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// ---------------------------------------------------------------- Request

std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, beast::string_view(name.data(), name.size()))) return value;
  return std::nullopt;
}

Json Request::json() const { return Json::parse(body); }

// ---------------------------------------------------------------- answers

Piece sse_data(const Json& event, std::chrono::milliseconds pause) {
  return {"data: " + event.dump() + "\n\n", pause};
}

Response Response::json(const Json& body, int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

Response Response::stream(std::vector<Piece> pieces, StreamEnd end, std::string content_type) {
  Response r;
  r.headers = {{"Content-Type", std::move(content_type)}, {"Cache-Control", "no-cache"}};
  r.streamed = true;
  r.pieces = std::move(pieces);
  r.end = end;
  return r;
}

Response Response::hung() {
  Response r;
  r.hang = true;
  return r;
}

// ---------------------------------------------------------------- server

namespace {

enum class Outcome { KeepGoing, Close, Reset };

std::string status_line(int status, const std::optional<std::string>& given) {
  auto known = http::int_to_status(static_cast<unsigned>(status));
  std::string reason =
      known == http::status::unknown ? std::string() : std::string(http::obsolete_reason(known));
  return "HTTP/1.1 " + std::to_string(status) + " " + given.value_or(reason) + "\r\n";
}

bool has_field(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (beast::iequals(h.first, beast::string_view(name.data(), name.size()))) return true;
  return false;
}

// Reads and drops whatever comes until the peer goes (or the server stops,
// which shuts the socket down under us).
template <class Stream>
void wait_until_gone(Stream& s) {
  char buf[4096];
  error_code ec;
  while (!ec) s.read_some(net::buffer(buf), ec);
}

template <class Stream>
class WsPeerImpl final : public WsPeer {
 public:
  WsPeerImpl(Stream& s, Request req) : ws_(s), req_(std::move(req)) {
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::ping) pings_.emplace_back(payload);
      if (kind == ws::frame_type::pong) pongs_.emplace_back(payload);
    });
  }

  bool accept(const http::request<http::string_body>& upgrade) {
    error_code ec;
    ws_.accept(upgrade, ec);
    open_ = !ec;
    return open_;
  }

  const Request& request() const override { return req_; }

  std::optional<Message> read() override {
    if (!open_) return std::nullopt;
    beast::flat_buffer buf;
    error_code ec;
    ws_.read(buf, ec);
    if (ec) {
      if (ec == ws::error::closed) close_code_ = ws_.reason().code;
      open_ = false;
      return std::nullopt;
    }
    return Message{ws_.got_binary(), beast::buffers_to_string(buf.data())};
  }

  bool write_text(std::string_view data) override { return write(data, false); }
  bool write_binary(std::string_view data) override { return write(data, true); }

  bool ping(std::string_view payload) override {
    if (!open_) return false;
    error_code ec;
    ws_.ping(ws::ping_data(payload.data(), payload.size()), ec);
    if (ec) open_ = false;
    return !ec;
  }

  void close(std::uint16_t code, std::string_view reason) override {
    if (!open_) return;
    open_ = false;
    ws::close_reason why;
    why.code = code;
    why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), why.reason.max_size()));
    error_code ec;
    ws_.close(why, ec);
  }

  void drop() override {
    if (!open_) return;
    open_ = false;
    error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }

  std::vector<std::string> pings() const override { return pings_; }
  std::vector<std::string> pongs() const override { return pongs_; }
  std::optional<std::uint16_t> close_code() const override { return close_code_; }

  bool is_open() const { return open_; }

 private:
  bool write(std::string_view data, bool binary) {
    if (!open_) return false;
    error_code ec;
    ws_.binary(binary);
    ws_.write(net::buffer(data.data(), data.size()), ec);
    if (ec) open_ = false;
    return !ec;
  }

  ws::stream<Stream&> ws_;
  Request req_;
  bool open_ = false;
  std::vector<std::string> pings_, pongs_;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace

struct FakePlatform::Impl {
  using Handler = std::function<Response(const Request&)>;
  using WsHandler = std::function<void(WsPeer&)>;

  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Tls tls;
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::unique_ptr<ssl::context> ssl_ctx;
  unsigned short port = 0;
  std::thread io_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // the log grew, or the server is stopping
  bool stopping = false;
  struct Route {
    Handler fn;
    bool used = false;
  };
  std::map<std::pair<std::string, std::string>, Route> routes;
  bool unused_allowed = false;
  bool unrouted_allowed = false;
  std::map<std::string, WsHandler> ws_routes;
  std::vector<Request> log;
  std::set<int> open_sockets;
  std::list<Connection> connections;

  explicit Impl(Tls t) : tls(t) {
    if (tls != Tls::None) {
      const TlsMaterial& m = tls_material();
      const ServerCert& c = tls == Tls::Trusted     ? m.trusted
                            : tls == Tls::Untrusted ? m.untrusted
                                                    : m.wrong_host;
      ssl_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
      ssl_ctx->use_certificate_chain(net::buffer(c.cert_pem));
      ssl_ctx->use_private_key(net::buffer(c.key_pem), ssl::context::pem);
    }
    acceptors.push_back(
        std::make_unique<tcp::acceptor>(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)));
    port = acceptors.front()->local_endpoint().port();
    // "localhost" resolves to ::1 first on some machines; listen there too
    // when the same port is free.
    auto v6 = std::make_unique<tcp::acceptor>(ioc);
    error_code ec;
    v6->open(tcp::v6(), ec);
    if (!ec) v6->bind(tcp::endpoint(net::ip::make_address("::1"), port), ec);
    if (!ec) v6->listen(net::socket_base::max_listen_connections, ec);
    if (!ec) acceptors.push_back(std::move(v6));
    for (auto& a : acceptors) accept(*a);
    io_thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      // A route nobody asked for is a test that checks less than it seems to.
      if (!unused_allowed) {
        for (const auto& [key, route] : routes)
          if (!route.used) ADD_FAILURE() << "fake platform: route " << key.first << " " << key.second << " was never requested";
      }
      stopping = true;
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    cv.notify_all();
    net::post(ioc, [this] {
      for (auto& a : acceptors) {
        error_code ec;
        a->close(ec);
      }
    });
    io_thread.join();
    std::list<Connection> rest;
    {
      std::lock_guard lock(mu);
      rest.swap(connections);
    }
    for (auto& c : rest) c.thread.join();
  }

  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) start_connection(std::move(socket));
      accept(acceptor);
    });
  }

  void start_connection(tcp::socket socket) {
    std::lock_guard lock(mu);
    if (stopping) return;
    for (auto it = connections.begin(); it != connections.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([this, done, s = std::move(socket)]() mutable {
      serve(s);
      *done = true;
    });
    connections.push_back({std::move(t), done});
  }

  void serve(tcp::socket& socket) {
    const int fd = socket.native_handle();
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      open_sockets.insert(fd);
    }
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    Outcome outcome = Outcome::Close;
    if (ssl_ctx) {
      ssl::stream<tcp::socket&> tls_stream(socket, *ssl_ctx);
      tls_stream.handshake(ssl::stream_base::server, ec);
      if (!ec) outcome = session(tls_stream);
    } else {
      outcome = session(socket);
    }
    {
      std::lock_guard lock(mu);
      open_sockets.erase(fd);
    }
    if (outcome == Outcome::Reset) {
      socket.set_option(net::socket_base::linger(true, 0), ec);
    } else {
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    socket.close(ec);
  }

  template <class Stream>
  Outcome session(Stream& s) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(std::uint64_t{1} << 32);
      error_code ec;
      http::read_header(s, buf, parser, ec);
      if (ec) return Outcome::Close;
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        net::write(s, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        if (ec) return Outcome::Close;
      }
      http::read(s, buf, parser, ec);
      if (ec) return Outcome::Close;
      http::request<http::string_body> msg = parser.release();

      Request req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& field : msg)
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();

      if (ws::is_upgrade(msg)) {
        WsHandler fn = ws_route(req.path());
        if (fn) {
          req.websocket = true;
          record(req);
          return websocket_session(s, msg, std::move(req), fn);
        }
      }
      record(req);
      Outcome o = answer(s, respond(req), msg.keep_alive());
      if (o != Outcome::KeepGoing) return o;
    }
  }

  void record(const Request& req) {
    {
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    cv.notify_all();
  }

  WsHandler ws_route(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = ws_routes.find(path);
    return it == ws_routes.end() ? WsHandler() : it->second;
  }

  Response respond(const Request& req) {
    Handler fn;
    {
      std::lock_guard lock(mu);
      auto it = routes.find({req.method, req.target});
      if (it == routes.end()) it = routes.find({req.method, req.path()});
      if (it != routes.end()) {
        fn = it->second.fn;
        it->second.used = true;
      }
      if (!fn && !unrouted_allowed) {
        ADD_FAILURE() << "fake platform: unrouted request " << req.method << " " << req.target;
      }
    }
    if (!fn) {
      return Response::json({{"detail", "no route for " + req.method + " " + req.target}}, 404);
    }
    try {
      return fn(req);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake platform: the handler of " << req.method << " " << req.target
                    << " threw: " << e.what();
      return Response::json({{"detail", std::string("handler threw: ") + e.what()}}, 500);
    }
  }

  // Waits `d` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  template <class Stream>
  Outcome answer(Stream& s, const Response& res, bool keep_alive) {
    if (res.hang) {
      wait_until_gone(s);
      return Outcome::Close;
    }
    std::string out = status_line(res.status, res.reason);
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    error_code ec;
    if (!res.streamed) {
      if (has_field(res.headers, "Content-Length"))
        keep_alive = false;  // the test may have set a length that does not match
      else
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      if (!keep_alive) out += "Connection: close\r\n";
      out += "\r\n";
      out += res.body;
      net::write(s, net::buffer(out), ec);
      return !ec && keep_alive ? Outcome::KeepGoing : Outcome::Close;
    }
    out += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    net::write(s, net::buffer(out), ec);
    if (ec) return Outcome::Close;
    for (const Piece& piece : res.pieces) {
      if (piece.pause.count() > 0 && !pause(piece.pause)) return Outcome::Close;
      if (piece.bytes.empty()) continue;  // an empty chunk would end the body
      std::ostringstream size;
      size << std::hex << piece.bytes.size();
      std::string chunk = size.str() + "\r\n" + piece.bytes + "\r\n";
      net::write(s, net::buffer(chunk), ec);
      if (ec) return Outcome::Close;
    }
    switch (res.end) {
      case StreamEnd::Finish:
        net::write(s, net::buffer(std::string_view("0\r\n\r\n")), ec);
        return !ec && keep_alive ? Outcome::KeepGoing : Outcome::Close;
      case StreamEnd::Reset:
        return Outcome::Reset;
      case StreamEnd::HoldOpen:
        wait_until_gone(s);
        return Outcome::Close;
    }
    return Outcome::Close;
  }

  template <class Stream>
  Outcome websocket_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                            const WsHandler& fn) {
    WsPeerImpl<Stream> peer(s, std::move(req));
    if (!peer.accept(upgrade)) return Outcome::Close;
    try {
      fn(peer);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake platform: the WebSocket handler of " << peer.request().target
                    << " threw: " << e.what();
    }
    if (peer.is_open()) peer.close(1000, {});
    return Outcome::Close;
  }

  void add(const std::string& method, const std::string& target, Handler fn) {
    std::lock_guard lock(mu);
    routes[{method, target}] = Route{std::move(fn), false};
  }
};

// ---------------------------------------------------------------- FakePlatform

FakePlatform::FakePlatform(bool tls) : FakePlatform(tls ? Tls::Trusted : Tls::None) {}

FakePlatform::FakePlatform(Tls tls) : impl_(std::make_unique<Impl>(tls)) {}

FakePlatform::~FakePlatform() = default;

std::string FakePlatform::url() const {
  if (impl_->tls == Tls::None) return "http://127.0.0.1:" + std::to_string(impl_->port);
  return "https://localhost:" + std::to_string(impl_->port);
}

unsigned short FakePlatform::port() const { return impl_->port; }

std::string FakePlatform::ca_file() { return tls_material().ca_file; }

void FakePlatform::json(const std::string& method, const std::string& target, const Json& body,
                        int status) {
  Response r = Response::json(body, status);
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::error(const std::string& method, const std::string& target, int status,
                         std::optional<Json> detail) {
  json(method, target, detail ? Json{{"detail", *detail}} : Json::object(), status);
}

void FakePlatform::error_text(const std::string& method, const std::string& target, int status,
                              std::string body, std::string content_type) {
  Response r = Response::text(status, std::move(body), std::move(content_type));
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::raw(const std::string& method, const std::string& target, int status,
                       Headers headers, std::string bytes) {
  Response r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(bytes);
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::handler(const std::string& method, const std::string& target,
                           std::function<Response(const Request&)> fn) {
  impl_->add(method, target, std::move(fn));
}

void FakePlatform::stream(const std::string& method, const std::string& target,
                          std::vector<Piece> pieces, StreamEnd end, std::string content_type) {
  Response r = Response::stream(std::move(pieces), end, std::move(content_type));
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::sse(const std::string& target, std::vector<Piece> pieces, StreamEnd end) {
  stream("GET", target, std::move(pieces), end);
}

void FakePlatform::hang(const std::string& method, const std::string& target) {
  impl_->add(method, target, [](const Request&) { return Response::hung(); });
}

void FakePlatform::websocket(const std::string& path, std::function<void(WsPeer&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->ws_routes[path] = std::move(fn);
}

void FakePlatform::allow_unused_routes() {
  std::lock_guard lock(impl_->mu);
  impl_->unused_allowed = true;
}

void FakePlatform::allow_unrouted() {
  std::lock_guard lock(impl_->mu);
  impl_->unrouted_allowed = true;
}

std::vector<Request> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Request> FakePlatform::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log)
    if (r.path() == path) out.push_back(r);
  return out;
}

void FakePlatform::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

::testing::AssertionResult FakePlatform::wait_for_request(std::string_view path, std::size_t count,
                                                          std::chrono::milliseconds timeout) const {
  auto arrived = [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->log)
      if (r.path() == path) ++n;
    return n;
  };
  std::unique_lock lock(impl_->mu);
  if (impl_->cv.wait_for(lock, timeout, [&] { return arrived() >= count; }))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << count << " request(s) to " << path << " expected within " << timeout.count() << " ms, "
          << arrived() << " arrived; the log:";
  for (const auto& r : impl_->log) failure << "\n  " << r.method << " " << r.target;
  return failure;
}

}  // namespace kivtest
