#pragma once
// Inside the server: what the listener (platform_server.cpp) and the sessions
// that serve a connection know of each other. The sessions are Beast's
// heaviest code: HTTP and WebSocket, for each kind of stream, compile in files
// of their own, and the listener without any of it.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/platform_server.hpp"

namespace kivserver::detail {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

// How a connection ends once its session returns.
enum class Outcome { KeepGoing, Close, Reset };

// What the watchdog and the connection cap know of one connection. `fd` is
// -1 once the socket is closed; it is read and changed under Host::mu only,
// so a descriptor is never shut down after it may have been reused.
struct ConnectionState {
  int fd = -1;
  std::atomic<long long> deadline{0};  // steady milliseconds; 0: none
  std::atomic<bool> waiting{false};    // for a request (idle or reading a header)
  std::atomic<bool> done{false};
  bool evicted = false;  // shut down to make room for a newer one; under Host::mu

  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void arm(std::chrono::milliseconds d) { deadline = now_ms() + d.count(); }
  void disarm() { deadline = 0; }
};

// What every session shares with the server: the owner's hooks, the idle
// time-out, and whether the server is stopping.
struct Host {
  Host(ServerHooks h, std::chrono::milliseconds idle) : hooks(std::move(h)), idle_timeout(idle) {}

  ServerHooks hooks;
  std::chrono::milliseconds idle_timeout;

  std::mutex mu;               // `stopping`, and the listener's list of connections
  std::condition_variable cv;  // the server is stopping
  bool stopping = false;

  // Waits `d` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
};

// Serves the requests of one accepted connection until it ends: over the
// socket as it is, or over TLS once the handshake is done.
Outcome serve_plain(boost::asio::ip::tcp::socket& socket, ConnectionState& conn, Host& host);
Outcome serve_tls(boost::asio::ip::tcp::socket& socket, boost::asio::ssl::context& tls, ConnectionState& conn,
                  Host& host);

}  // namespace kivserver::detail
