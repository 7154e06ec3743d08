#pragma once
// A byte channel to host:port that libcurl opens the way it opens every
// request of the client: the proxy named by HTTPS_PROXY/https_proxy (for TLS),
// http_proxy (plain), ALL_PROXY and NO_PROXY, a CONNECT tunnel through it, and
// TLS verified against the trust anchors of tls.hpp. What travels over the
// channel afterwards is the caller's own protocol (the WebSocket client's
// upgrade and frames), carried by curl_easy_send and curl_easy_recv.
//
// The channel is non-blocking: send and recv never wait; the caller polls
// socket() for readiness. One call at a time: callers on several threads
// serialise them. shutdown() may come from any thread at any moment; it
// only ends the socket, and the handle is freed by the destructor.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kiv {

struct CurlConnectError : std::runtime_error {
  explicit CurlConnectError(const std::string& what) : std::runtime_error(what) {}
};

class CurlChannel {
 public:
  // Opens a TCP (and for `tls` a TLS) connection to `host_port` (as written
  // in a URL: "name:443", "[::1]:8080") within `limit`, through a proxy
  // where the environment names one, unless `direct` (a peer on this machine,
  // such as the local Chrome). Throws CurlConnectError with a message for
  // the user.
  static std::unique_ptr<CurlChannel> open(bool tls, const std::string& host_port, std::chrono::milliseconds limit,
                                           bool direct = false);

  // The proxy that open() takes for these arguments; nothing when direct.
  static std::optional<std::string> proxy(bool tls, const std::string& host_port, bool direct);

  ~CurlChannel();
  CurlChannel(const CurlChannel&) = delete;
  CurlChannel& operator=(const CurlChannel&) = delete;

  int socket() const { return fd_; }

  // Bytes received into buf: > 0 the count, 0 the peer ended the stream,
  // -1 nothing there yet (poll for reading). Throws CurlConnectError.
  long recv(char* buf, std::size_t cap);
  // Bytes taken from data: > 0 the count, -1 no room yet (poll for
  // writing). Throws CurlConnectError.
  long send(const char* data, std::size_t size);

  // Ends the connection at once from any thread: blocked pollers wake.
  void shutdown();

 private:
  CurlChannel() = default;
  void* easy_ = nullptr;
  int fd_ = -1;
  char errbuf_[256] = {};  // libcurl's error text for the last call
};

}  // namespace kiv
