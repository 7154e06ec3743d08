#include "server/platform_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kivserver {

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

// While an answer streams, an HTTP client sends nothing; anything readable on
// the socket (its end above all) means it has gone.
bool client_gone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) != 0;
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

// Full duplex over Beast's asynchronous operations. Every operation on the
// stream starts and completes on the server's I/O thread (one thread: an
// implicit strand), so one read and one write may be under way at once; the
// threads of the owner only post work there.
template <class Stream>
class WsChannelImpl final : public WsChannel, public std::enable_shared_from_this<WsChannelImpl<Stream>> {
 public:
  WsChannelImpl(Stream& s, Request req) : ws_(s), req_(std::move(req)) {}

  bool accept(const http::request<http::string_body>& upgrade) {
    error_code ec;
    ws_.accept(upgrade, ec);
    return !ec;
  }

  // Starts reading; the future is ready once the connection has ended and
  // no operation is under way any more.
  std::future<void> start(WsDuplex duplex) {
    duplex_ = std::move(duplex);
    std::future<void> f = done_.get_future();
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->reading_ = true;
      self->read_next();
    });
    return f;
  }

  const Request& request() const override { return req_; }

  void send(std::string data, bool binary) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), d = std::move(data), binary]() mutable {
      if (self->ended_ || self->close_requested_) return;
      self->outbox_.push_back({std::move(d), binary});
      self->pump();
    });
  }

  void close(std::uint16_t code, std::string reason) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code, r = std::move(reason)] {
      if (self->ended_ || self->close_requested_) return;
      self->close_requested_ = true;
      self->why_.code = code;
      self->why_.reason.assign(r.data(), std::min<std::size_t>(r.size(), self->why_.reason.max_size()));
      self->pump();
    });
  }

  // From the connection's thread when the server stops under a live channel.
  void abort() {
    error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  void read_next() {
    ws_.async_read(rbuf_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->reading_ = false;
        self->broken_ = true;
        self->finish();
        return;
      }
      const std::string data = beast::buffers_to_string(self->rbuf_.data());
      self->rbuf_.consume(self->rbuf_.size());
      if (self->duplex_.on_message) {
        try {
          self->duplex_.on_message(data, self->ws_.got_binary());
        } catch (const std::exception&) {
          // A faulty handler loses its message, not the server.
        }
      }
      self->read_next();
    });
  }

  void pump() {
    if (writing_ || broken_) return;
    if (!outbox_.empty()) {
      writing_ = true;
      ws_.binary(outbox_.front().second);
      ws_.async_write(net::buffer(outbox_.front().first),
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->writing_ = false;
                        self->outbox_.pop_front();
                        if (ec) {
                          self->broken_ = true;
                          self->outbox_.clear();
                          self->abort();  // so that the read ends too
                          self->finish();
                          return;
                        }
                        self->pump();
                      });
      return;
    }
    if (close_requested_ && !close_sent_) {
      close_sent_ = true;
      writing_ = true;
      ws_.async_close(why_, [self = this->shared_from_this()](error_code) {
        self->writing_ = false;
        self->finish();
      });
    }
  }

  void finish() {
    if (reading_ || writing_ || ended_) return;
    ended_ = true;
    outbox_.clear();
    if (duplex_.on_closed) {
      try {
        duplex_.on_closed();
      } catch (const std::exception&) {
      }
    }
    done_.set_value();
  }

  ws::stream<Stream&> ws_;
  Request req_;
  WsDuplex duplex_;
  beast::flat_buffer rbuf_;
  std::deque<std::pair<std::string, bool>> outbox_;
  ws::close_reason why_;
  bool reading_ = false, writing_ = false, broken_ = false;
  bool close_requested_ = false, close_sent_ = false, ended_ = false;
  std::promise<void> done_;
};

}  // namespace

// What the watchdog and the connection cap know of one connection. `fd` is
// -1 once the socket is closed; it is read and changed under Impl::mu only,
// so a descriptor is never shut down after it may have been reused.
struct ConnectionState {
  int fd = -1;
  std::atomic<long long> deadline{0};  // steady milliseconds; 0: none
  std::atomic<bool> waiting{false};    // for a request (idle or reading a header)
  std::atomic<bool> done{false};

  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void arm(std::chrono::milliseconds d) { deadline = now_ms() + d.count(); }
  void disarm() { deadline = 0; }
};

struct Server::Impl {
  struct Connection {
    std::thread thread;
    std::shared_ptr<ConnectionState> state;
  };

  ServerHooks hooks;
  bool with_tls = false;
  std::chrono::milliseconds idle_timeout;
  std::size_t max_connections = 0;
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::unique_ptr<ssl::context> ssl_ctx;
  unsigned short port = 0;
  std::thread io_thread;
  net::steady_timer watchdog{ioc};

  std::mutex mu;
  std::condition_variable cv;  // the server is stopping
  bool stopping = false;
  bool stopped = false;
  std::list<Connection> connections;  // in the order they were accepted
  std::size_t live = 0;               // connections whose thread has not ended

  static std::size_t default_cap() {
    rlimit rl{};
    std::size_t soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) soft = rl.rlim_cur;
    return std::clamp<std::size_t>(soft / 4 * 3, 8, 512);
  }

  Impl(ServerOptions options, ServerHooks h)
      : hooks(std::move(h)),
        idle_timeout(options.idle_timeout),
        max_connections(options.max_connections ? options.max_connections : default_cap()) {
    if (options.tls) {
      with_tls = true;
      ssl_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
      ssl_ctx->use_certificate_chain(net::buffer(options.tls->cert_chain_pem));
      ssl_ctx->use_private_key(net::buffer(options.tls->key_pem), ssl::context::pem);
    }
    auto v4 = std::make_unique<tcp::acceptor>(ioc);
    error_code ec;
    const tcp::endpoint where(net::ip::make_address("127.0.0.1"), options.port);
    v4->open(where.protocol(), ec);
    if (!ec) v4->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) v4->bind(where, ec);
    if (!ec) v4->listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());
    port = v4->local_endpoint().port();
    acceptors.push_back(std::move(v4));
    // "localhost" resolves to ::1 first on some machines; listen there too
    // when the same port is free.
    auto v6 = std::make_unique<tcp::acceptor>(ioc);
    v6->open(tcp::v6(), ec);
    if (!ec) v6->set_option(net::ip::v6_only(true), ec);
    if (!ec) v6->bind(tcp::endpoint(net::ip::make_address("::1"), port), ec);
    if (!ec) v6->listen(net::socket_base::max_listen_connections, ec);
    if (!ec) acceptors.push_back(std::move(v6));
    for (auto& a : acceptors) accept(*a);
    watch();
    io_thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      stopped = true;
      stopping = true;
      for (auto& c : connections)
        if (c.state->fd >= 0) ::shutdown(c.state->fd, SHUT_RDWR);
    }
    cv.notify_all();
    net::post(ioc, [this] {
      for (auto& a : acceptors) {
        error_code ec;
        a->close(ec);
      }
      watchdog.cancel();
    });
    io_thread.join();
    std::list<Connection> rest;
    {
      std::lock_guard lock(mu);
      rest.swap(connections);
    }
    for (auto& c : rest) c.thread.join();
  }

  // Every quarter second: connections past their deadline are shut down
  // under their threads, which then end.
  void watch() {
    watchdog.expires_after(std::chrono::milliseconds(250));
    watchdog.async_wait([this](error_code ec) {
      // A wait that completed just before stop() cancelled it must not arm
      // another: the I/O thread would never run out of work.
      if (ec || is_stopping()) return;
      const long long now = ConnectionState::now_ms();
      {
        std::lock_guard lock(mu);
        for (auto& c : connections) {
          const long long due = c.state->deadline;
          if (due != 0 && due <= now && c.state->fd >= 0) {
            c.state->disarm();
            ::shutdown(c.state->fd, SHUT_RDWR);
          }
        }
      }
      watch();
    });
  }

  // Closes the connection that has waited longest for a request; false when
  // none is waiting. Called with mu held.
  bool evict_idle() {
    for (auto& c : connections) {
      if (c.state->done || !c.state->waiting || c.state->fd < 0) continue;
      c.state->waiting = false;
      ::shutdown(c.state->fd, SHUT_RDWR);
      return true;
    }
    return false;
  }

  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        start_connection(std::move(socket));
        accept(acceptor);
        return;
      }
      // Out of descriptors (or another passing failure): make room if an idle
      // connection can give it, and try again shortly instead of spinning.
      {
        std::lock_guard lock(mu);
        evict_idle();
      }
      auto retry = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
      retry->async_wait([this, &acceptor, retry](error_code wait_ec) {
        if (!wait_ec && acceptor.is_open()) accept(acceptor);
      });
    });
  }

  void start_connection(tcp::socket socket) {
    std::lock_guard lock(mu);
    if (stopping) return;
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->state->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    if (live >= max_connections && !evict_idle()) {
      // Every connection is at work: a short refusal, written only if it
      // fits at once.
      static const std::string busy = [] {
        const std::string body = R"({"detail":"the server is busy; try again in a while"})";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      }();
      [[maybe_unused]] const auto sent = ::send(socket.native_handle(), busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      error_code ec;
      socket.close(ec);
      return;
    }
    auto state = std::make_shared<ConnectionState>();
    state->fd = socket.native_handle();
    ++live;
    std::thread t([this, state, s = std::move(socket)]() mutable {
      serve(s, *state);
      std::lock_guard lock(mu);
      --live;
      state->done = true;
    });
    connections.push_back({std::move(t), state});
  }

  void serve(tcp::socket& socket, ConnectionState& conn) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    Outcome outcome = Outcome::Close;
    if (!is_stopping()) {
      if (ssl_ctx) {
        ssl::stream<tcp::socket&> tls_stream(socket, *ssl_ctx);
        conn.waiting = true;
        conn.arm(idle_timeout);
        tls_stream.handshake(ssl::stream_base::server, ec);
        conn.disarm();
        if (!ec) outcome = session(tls_stream, conn);
      } else {
        outcome = session(socket, conn);
      }
    }
    conn.disarm();
    conn.waiting = false;
    if (outcome == Outcome::Reset) {
      socket.set_option(net::socket_base::linger(true, 0), ec);
    } else {
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    {
      std::lock_guard lock(mu);
      conn.fd = -1;
    }
    socket.close(ec);
  }

  // Reads the body of the request whose head `head` holds, as `plan` says,
  // giving each read the idle time-out; the first error in `ec`.
  template <class Stream, class Body>
  void read_body(Stream& s, beast::flat_buffer& buf, http::request_parser<Body>& p, const BodyPlan& plan,
                 ConnectionState& conn, error_code& ec) {
    p.body_limit(plan.limit);
    while (!p.is_done()) {
      conn.arm(idle_timeout);
      http::read_some(s, buf, p, ec);
      conn.disarm();
      if (ec) return;
    }
  }

  template <class Stream>
  Outcome session(Stream& s, ConnectionState& conn) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::empty_body> head;
      head.header_limit(64 * 1024);
      // The body's limit is the owner's, checked below once it has seen the
      // head; the parser would otherwise refuse a large one on its own.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      error_code ec;
      conn.waiting = true;
      conn.arm(idle_timeout);
      http::read_header(s, buf, head, ec);
      conn.disarm();
      conn.waiting = false;
      if (ec) return Outcome::Close;

      Request req;
      req.method = std::string(head.get().method_string());
      req.target = std::string(head.get().target());
      for (const auto& field : head.get())
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      const bool upgrade = ws::is_upgrade(head.get());
      const bool keep_alive = head.get().keep_alive();

      BodyPlan plan;
      if (upgrade) plan.limit = 64 * 1024;
      if (!upgrade && hooks.admit) {
        std::optional<Response> refusal;
        try {
          refusal = hooks.admit(req, plan);
        } catch (const std::exception& e) {
          refusal = Response::json({{"detail", std::string("internal error: ") + e.what()}}, 500);
        }
        // The body is left unread: the connection cannot carry another request.
        if (refusal) return answer(s, conn, *refusal, false) == Outcome::Reset ? Outcome::Reset : Outcome::Close;
      }
      const auto too_large = [&] {
        return answer(s, conn,
                      Response::json({{"detail", "the request body is larger than this endpoint takes (" +
                                                     std::to_string(plan.limit) + " bytes at most)"}},
                                     413),
                      false);
      };
      if (head.content_length() && *head.content_length() > plan.limit) {
        too_large();
        return Outcome::Close;
      }
      if (beast::iequals(head.get()[http::field::expect], "100-continue")) {
        conn.arm(idle_timeout);
        net::write(s, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        conn.disarm();
        if (ec) return Outcome::Close;
      }

      if (!plan.spool_dir.empty()) {
        http::request_parser<http::file_body> p{std::move(head)};
        std::string path = (plan.spool_dir / "body-XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
          answer(s, conn, Response::json({{"detail", "cannot store the request body"}}, 507), false);
          return Outcome::Close;
        }
        ::close(fd);
        req.body_file = path;
        p.get().body().open(path.c_str(), beast::file_mode::write, ec);
        if (!ec) read_body(s, buf, p, plan, conn, ec);
        p.get().body().close();
        if (ec) {
          std::error_code fs_ec;
          std::filesystem::remove(req.body_file, fs_ec);
          if (ec == http::error::body_limit) too_large();
          return Outcome::Close;
        }
        if (hooks.arrived) hooks.arrived(req);
        const Response res = respond(req);
        std::error_code fs_ec;
        std::filesystem::remove(req.body_file, fs_ec);
        const Outcome o = answer(s, conn, res, keep_alive);
        if (o != Outcome::KeepGoing) return o;
        continue;
      }

      http::request_parser<http::string_body> p{std::move(head)};
      read_body(s, buf, p, plan, conn, ec);
      if (ec) {
        if (ec == http::error::body_limit) too_large();
        return Outcome::Close;
      }
      http::request<http::string_body> msg = p.release();
      req.body = std::move(msg.body());

      if (upgrade && hooks.upgrade) {
        Upgrade up;
        try {
          up = hooks.upgrade(req);
        } catch (const std::exception&) {
          up = {};
        }
        if (up) {
          req.websocket = true;
          if (hooks.arrived) hooks.arrived(req);
          if (up.peer) return peer_session(s, msg, std::move(req), up.peer);
          return duplex_session(s, msg, std::move(req), up.duplex);
        }
      }
      if (hooks.arrived) hooks.arrived(req);
      Outcome o = answer(s, conn, respond(req), keep_alive);
      if (o != Outcome::KeepGoing) return o;
    }
  }

  Response respond(const Request& req) {
    if (!hooks.respond) return Response::json({{"detail", "no route for " + req.method + " " + req.target}}, 404);
    try {
      return hooks.respond(req);
    } catch (const std::exception& e) {
      return Response::json({{"detail", std::string("internal error: ") + e.what()}}, 500);
    }
  }

  // Waits `d` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Writes all of `bytes` unless the client stalls for the idle time-out.
  template <class Stream>
  bool write_all(Stream& s, ConnectionState& conn, std::string_view bytes) {
    error_code ec;
    conn.arm(idle_timeout);
    net::write(s, net::buffer(bytes.data(), bytes.size()), ec);
    conn.disarm();
    return !ec;
  }

  template <class Stream>
  bool write_chunk(Stream& s, ConnectionState& conn, const std::string& bytes) {
    std::ostringstream size;
    size << std::hex << bytes.size();
    return write_all(s, conn, size.str() + "\r\n" + bytes + "\r\n");
  }

  template <class Stream>
  Outcome send_file(Stream& s, ConnectionState& conn, const Response& res, std::string head, bool keep_alive) {
    const int fd = ::open(res.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return answer(s, conn, Response::json({{"detail", "the stored body cannot be read"}}, 500), false);
    }
    head += "Content-Length: " + std::to_string(st.st_size) + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    bool ok = write_all(s, conn, head);
    std::vector<char> buf(256 * 1024);
    off_t left = st.st_size;
    while (ok && left > 0) {
      const ssize_t got = ::read(fd, buf.data(), std::min<off_t>(left, static_cast<off_t>(buf.size())));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = false;  // shorter than it said: the connection must not carry on
        break;
      }
      ok = write_all(s, conn, std::string_view(buf.data(), static_cast<std::size_t>(got)));
      left -= got;
    }
    ::close(fd);
    return ok && keep_alive ? Outcome::KeepGoing : Outcome::Close;
  }

  template <class Stream>
  Outcome answer(Stream& s, ConnectionState& conn, const Response& res, bool keep_alive) {
    const int fd = conn.fd;
    if (res.hang) {
      wait_until_gone(s);
      return Outcome::Close;
    }
    std::string out = status_line(res.status, res.reason);
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    if (!res.streamed && !res.body_file.empty()) return send_file(s, conn, res, out, keep_alive);
    if (!res.streamed) {
      if (has_field(res.headers, "Content-Length"))
        keep_alive = false;  // the owner may have set a length that does not match
      else
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      if (!keep_alive) out += "Connection: close\r\n";
      out += "\r\n";
      out += res.body;
      return write_all(s, conn, out) && keep_alive ? Outcome::KeepGoing : Outcome::Close;
    }
    out += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!write_all(s, conn, out)) return Outcome::Close;
    for (const Piece& piece : res.pieces) {
      if (piece.pause.count() > 0 && !pause(piece.pause)) return Outcome::Close;
      if (piece.bytes.empty()) continue;  // an empty chunk would end the body
      if (!write_chunk(s, conn, piece.bytes)) return Outcome::Close;
    }
    if (res.source) {
      for (;;) {
        if (is_stopping()) return Outcome::Close;
        std::optional<std::string> next;
        try {
          next = res.source();
        } catch (const std::exception&) {
          return Outcome::Reset;
        }
        if (!next) break;
        if (next->empty()) {
          if (client_gone(fd)) return Outcome::Close;
          continue;
        }
        if (!write_chunk(s, conn, *next)) return Outcome::Close;
      }
    }
    switch (res.end) {
      case StreamEnd::Finish:
        return write_all(s, conn, "0\r\n\r\n") && keep_alive ? Outcome::KeepGoing : Outcome::Close;
      case StreamEnd::Reset:
        return Outcome::Reset;
      case StreamEnd::HoldOpen:
        wait_until_gone(s);
        return Outcome::Close;
    }
    return Outcome::Close;
  }

  template <class Stream>
  Outcome peer_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                       const std::function<void(WsPeer&)>& fn) {
    WsPeerImpl<Stream> peer(s, std::move(req));
    if (!peer.accept(upgrade)) return Outcome::Close;
    fn(peer);  // the owner's exceptions are the owner's to catch
    if (peer.is_open()) peer.close(1000, {});
    return Outcome::Close;
  }

  template <class Stream>
  Outcome duplex_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                         const std::function<WsDuplex(std::shared_ptr<WsChannel>)>& fn) {
    auto channel = std::make_shared<WsChannelImpl<Stream>>(s, std::move(req));
    if (!channel->accept(upgrade)) return Outcome::Close;
    WsDuplex duplex;
    try {
      duplex = fn(channel);
    } catch (const std::exception&) {
      channel->close(1011, "internal error");
    }
    std::future<void> done = channel->start(std::move(duplex));
    // The I/O thread ends the channel on its own when the server stops (the
    // socket is shut down under it); wait for that, never longer.
    while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (is_stopping()) {
        channel->abort();
        done.wait_for(std::chrono::seconds(5));
        break;
      }
    }
    return Outcome::Close;
  }
};

Server::Server(ServerOptions options, ServerHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hooks))) {}

Server::~Server() = default;

unsigned short Server::port() const { return impl_->port; }

bool Server::tls() const { return impl_->with_tls; }

void Server::stop() { impl_->stop(); }

}  // namespace kivserver
