/*
 * Opens a TCP or TLS connection with libcurl in connect-only mode, then moves raw bytes over it.
 * open() builds one URL for both the proxy choice and the connection, turns connection failures
 * into messages naming the peer or the proxy, and keeps the socket for callers to poll. recv and
 * send share the handle and error buffer, while shutdown touches only the socket.
 */
#include "net/curl_connect.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "net/curl_setup.hpp"
#include "net/proxy.hpp"

namespace kiv {

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer holds libcurl's longest message");

namespace {

// The path is never requested: libcurl only connects.
std::string channel_url(bool tls, const std::string& host_port) {
  return std::string(tls ? "https://" : "http://") + host_port + "/";
}

}  // namespace

// The same proxy as every request of kiv (proxy.hpp), so a failure can name it.
std::optional<std::string> CurlChannel::proxy(bool tls, const std::string& host_port, bool direct) {
  if (direct) return std::nullopt;
  return proxy_for(channel_url(tls, host_port));
}

std::unique_ptr<CurlChannel> CurlChannel::open(bool tls, const std::string& host_port,
                                               std::chrono::milliseconds limit, bool direct) {
  curl_global_once();
  std::unique_ptr<CurlChannel> ch(new CurlChannel());
  CURL* e = curl_easy_init();
  if (!e) throw CurlConnectError("cannot start the HTTP client");
  // The channel owns the handle from here, so every throw below frees it through the destructor.
  ch->easy_ = e;
  const std::string url = channel_url(tls, host_port);
  const std::optional<std::string> proxy = CurlChannel::proxy(tls, host_port, direct);
  // The error buffer is a member because libcurl keeps the pointer and writes to it in later calls
  // too.
  setup_easy(e, {.url = url, .proxy = proxy, .errbuf = ch->errbuf_, .connect_limit = limit, .plain_tls_end = true});
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  // Through an HTTP proxy a plain connection is a CONNECT tunnel as well:
  // the upgrade request must reach the platform, not the proxy.
  curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  // TLS offers HTTP/1.1 only: the upgrade is an HTTP/1.1 request, and a
  // server that picked HTTP/2 would not understand it.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    const std::string detail = ch->errbuf_[0] ? std::string(ch->errbuf_) : curl_easy_strerror(rc);
    // Tested before the proxy cases, so a bad certificate at the peer is not blamed on the proxy.
    if (is_tls_failure(rc)) throw CurlConnectError("TLS handshake with " + host_port + " failed: " + detail);
    if (proxy) {
      curl_off_t connected_at = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected_at);
      // A connect time of 0 means the TCP connection was never made; a time-out after, say, 12000
      // microseconds falls through to the CONNECT check.
      if (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT || rc == CURLE_PROXY ||
          (rc == CURLE_OPERATION_TIMEDOUT && connected_at == 0)) {
        throw CurlConnectError("cannot reach the proxy " + proxy_display(*proxy) + ": " + detail);
      }
      long connect_code = 0;
      curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      // A 407 to CONNECT ends here; after a 200 the tunnel was open, so the general message below
      // applies.
      if (connect_code >= 300) {
        throw CurlConnectError("the proxy " + proxy_display(*proxy) + " did not open the way to " + host_port + ": " +
                               detail);
      }
    }
    long os_errno = 0;
    // Reached only without a proxy, since the branch above already threw for this code with one.
    if (rc == CURLE_COULDNT_CONNECT) curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    throw CurlConnectError("cannot connect to " + host_port + ": " +
                           (os_errno != 0 ? std::string(std::strerror(static_cast<int>(os_errno))) : detail));
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
    throw CurlConnectError("cannot connect to " + host_port + ": no socket");
  }
  ch->fd_ = static_cast<int>(fd);
  return ch;
}

CurlChannel::~CurlChannel() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

long CurlChannel::recv(char* buf, std::size_t cap) {
  // Emptied first, so that a failure without text of its own does not report an earlier call's
  // message.
  errbuf_[0] = '\0';
  std::size_t n = 0;
  const CURLcode rc = curl_easy_recv(static_cast<CURL*>(easy_), buf, cap, &n);
  if (rc == CURLE_OK) return static_cast<long>(n);
  if (rc == CURLE_AGAIN) return -1;
  throw CurlConnectError(errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(rc));
}

long CurlChannel::send(const char* data, std::size_t size) {
  errbuf_[0] = '\0';
  std::size_t n = 0;
  const CURLcode rc = curl_easy_send(static_cast<CURL*>(easy_), data, size, &n);
  // Zero bytes taken also becomes -1, so callers poll rather than see a count of 0.
  if (rc == CURLE_OK) return n > 0 ? static_cast<long>(n) : -1;
  if (rc == CURLE_AGAIN) return -1;
  throw CurlConnectError(errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(rc));
}

void CurlChannel::shutdown() {
  // The descriptor stays open until the destructor, so its number is not reused under a thread
  // still polling it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace kiv
