// The listener: sockets on loopback, the connection cap, the idle watchdog,
// one thread per connection. What a connection's thread does with its socket
// is in serve_plain.cpp and serve_tls.cpp.
#include "server/platform_server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <stdexcept>
#include <thread>

#include "server/detail/connection.hpp"

namespace kivserver {

using detail::ConnectionState;
using detail::Outcome;
using detail::error_code;
using detail::tcp;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

struct Server::Impl : detail::Host {
  struct Connection {
    std::thread thread;
    std::shared_ptr<ConnectionState> state;
  };

  bool with_tls = false;
  std::size_t max_connections = 0;
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::unique_ptr<ssl::context> ssl_ctx;
  unsigned short port = 0;
  std::thread io_thread;
  net::steady_timer watchdog{ioc};

  // Under Host::mu, as `stopping` is.
  bool stopped = false;
  std::list<Connection> connections;  // in the order they were accepted
  std::size_t live = 0;               // connections whose thread has not ended
  std::size_t closing = 0;            // of those, the ones evicted, which are on their way out

  static std::size_t default_cap() {
    rlimit rl{};
    std::size_t soft = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) soft = rl.rlim_cur;
    return std::clamp<std::size_t>(soft / 4 * 3, 8, 512);
  }

  Impl(ServerOptions options, ServerHooks h)
      : Host(std::move(h), options.idle_timeout),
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
      if (c.state->done || c.state->evicted || !c.state->waiting || c.state->fd < 0) continue;
      c.state->waiting = false;
      c.state->evicted = true;
      ++closing;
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
    // Connections already evicted hold no place: under a flood their threads
    // may not have ended yet, and a new client must not be refused for them.
    if (live - closing >= max_connections && !evict_idle()) {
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
    // A new connection waits for its first request from the start, before
    // its thread gets to read: it can make room for a newer one at once.
    state->waiting = true;
    ++live;
    std::thread t([this, state, s = std::move(socket)]() mutable {
      serve(s, *state);
      std::lock_guard lock(mu);
      --live;
      if (state->evicted) --closing;
      state->done = true;
    });
    connections.push_back({std::move(t), state});
  }

  void serve(tcp::socket& socket, ConnectionState& conn) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    Outcome outcome = Outcome::Close;
    if (!is_stopping())
      outcome = ssl_ctx ? serve_tls(socket, *ssl_ctx, conn, *this) : serve_plain(socket, conn, *this);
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
};

Server::Server(ServerOptions options, ServerHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(hooks))) {}

Server::~Server() = default;

unsigned short Server::port() const { return impl_->port; }

bool Server::tls() const { return impl_->with_tls; }

void Server::stop() { impl_->stop(); }

}  // namespace kivserver
