#include "net/websocket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "net/tls.hpp"
#include "util/base64.hpp"

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // SIGPIPE is ignored while a connection is open (below)
#endif

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto SETUP_LIMIT = std::chrono::seconds(15);
constexpr std::size_t HANDSHAKE_CHUNK = 4096;
// An answer header block longer than this is not a WebSocket server's.
constexpr std::size_t HANDSHAKE_MAX = 64 * 1024;
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// The most recent OpenSSL error, or the system's when there is none.
std::string ssl_reason(int saved_errno) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return saved_errno ? errno_text(saved_errno) : "TLS connection failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  // "error:0A000086:SSL routines::certificate verify failed": the last field
  // is the reason.
  std::string text(buf);
  const std::size_t colon = text.rfind(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void random_bytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw WsError("no random bytes for the WebSocket key");
}

// Writes to a socket whose peer has gone raise SIGPIPE, which would end the
// process without a word; OpenSSL writes with write(2), which has no flag to
// prevent it. A failed write is reported as an error instead.
void set_flags(int fd, bool nonblock) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  if (nonblock) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// ── The connection ───────────────────────────────────────────────────────

struct WsConnection::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  int wake[2] = {-1, -1};  // readable once the connection is closed locally
  std::atomic<bool> closed{false};

  std::mutex io_mu;     // one OpenSSL call at a time on the session
  std::mutex write_mu;  // one frame at a time, whole

  // The reader's own state.
  std::string rbuf;
  std::size_t rpos = 0, rend = 0;  // unread bytes are [rpos, rend)
  bool assembling = false;
  int asm_opcode = 0;
  std::string asm_payload;

  ~Impl() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    for (int w : wake)
      if (w >= 0) ::close(w);
  }

  [[noreturn]] void fail_closed() const { throw WsError("WebSocket connection closed"); }

  // Waits until the socket is ready for `events`, or the connection is
  // closed locally. `limit` bounds the wait (none when it is max()).
  void wait_ready(short events, Clock::time_point limit = Clock::time_point::max()) {
    for (;;) {
      if (closed) fail_closed();
      int timeout = -1;
      if (limit != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) throw WsError("timed out");
        timeout = static_cast<int>(left);
      }
      pollfd p[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
      const int n = ::poll(p, 2, timeout);
      if (n < 0 && errno != EINTR) throw WsError(errno_text(errno));
      if (closed || (n > 0 && p[1].revents)) fail_closed();
      if (n > 0 && p[0].revents) return;
    }
  }

  // Up to `cap` bytes; 0 when the peer has ended the stream.
  std::size_t read_some(char* buf, std::size_t cap, Clock::time_point limit = Clock::time_point::max()) {
    if (fd < 0) return 0;  // ws_connection_over: the bytes at hand are all there is
    for (;;) {
      if (closed) fail_closed();
      short want = POLLIN;
      if (ssl) {
        int n, err, saved;
        {
          std::lock_guard lock(io_mu);
          ERR_clear_error();
          errno = 0;
          n = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(cap, 1 << 30)));
          saved = errno;
          err = SSL_get_error(ssl, n);
        }
        if (n > 0) return static_cast<std::size_t>(n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err == SSL_ERROR_WANT_WRITE) {
          want = POLLOUT;
        } else if (err != SSL_ERROR_WANT_READ) {
          if (closed) fail_closed();
          if (err == SSL_ERROR_SYSCALL && saved == 0 && ERR_peek_error() == 0) return 0;
          throw WsError(ssl_reason(saved));
        }
      } else {
        const ssize_t n = ::recv(fd, buf, cap, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return 0;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          if (closed) fail_closed();
          throw WsError(errno_text(errno));
        }
        if (errno == EINTR) continue;
      }
      wait_ready(want, limit);
    }
  }

  void write_all(std::string_view bytes, Clock::time_point limit = Clock::time_point::max()) {
    while (!bytes.empty()) {
      if (closed) fail_closed();
      short want = POLLOUT;
      if (ssl) {
        int n, err, saved;
        {
          std::lock_guard lock(io_mu);
          ERR_clear_error();
          errno = 0;
          n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
          saved = errno;
          err = SSL_get_error(ssl, n);
        }
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        if (err == SSL_ERROR_WANT_READ) {
          want = POLLIN;
        } else if (err != SSL_ERROR_WANT_WRITE) {
          if (closed) fail_closed();
          throw WsError(ssl_reason(saved));
        }
      } else {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          if (closed) fail_closed();
          throw WsError(errno_text(errno));
        }
      }
      // A write that waits for the peer's bytes must not sleep on data that
      // the reader is about to take: look again shortly.
      wait_ready(want, want == POLLIN ? std::min(limit, Clock::now() + std::chrono::milliseconds(50)) : limit);
    }
  }

  // The read buffer holds at least `n` unread bytes afterwards.
  void need(std::size_t n) {
    if (rend - rpos >= n) return;
    if (rpos > 0) {
      std::memmove(rbuf.data(), rbuf.data() + rpos, rend - rpos);
      rend -= rpos;
      rpos = 0;
    }
    if (rend == 0 && rbuf.size() > 16 * READ_CHUNK) std::string().swap(rbuf);  // a large message has gone
    if (rbuf.size() < std::max(n, READ_CHUNK)) rbuf.resize(std::max(n, READ_CHUNK));
    while (rend < n) {
      const std::size_t got = read_some(rbuf.data() + rend, rbuf.size() - rend);
      if (got == 0) {
        if (closed) fail_closed();
        throw WsError("WebSocket closed");
      }
      rend += got;
    }
  }

  WsMessage recv() {
    for (;;) {
      need(2);
      const auto* h = reinterpret_cast<const unsigned char*>(rbuf.data() + rpos);
      const bool fin = (h[0] & 0x80) != 0;
      const int opcode = h[0] & 0x0F;
      const bool masked = (h[1] & 0x80) != 0;
      std::uint64_t len = h[1] & 0x7F;
      std::size_t head = 2;
      if (len == 126) {
        need(4);
        h = reinterpret_cast<const unsigned char*>(rbuf.data() + rpos);
        len = (std::uint64_t{h[2]} << 8) | h[3];
        head = 4;
      } else if (len == 127) {
        need(10);
        h = reinterpret_cast<const unsigned char*>(rbuf.data() + rpos);
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | h[i];
        head = 10;
      }
      const bool continues = opcode == WS_CONTINUATION && assembling;
      if (len > WS_MAX_MESSAGE || (continues && asm_payload.size() + len > WS_MAX_MESSAGE)) {
        throw WsError("WebSocket message larger than " + std::to_string(WS_MAX_MESSAGE >> 20) + " MiB");
      }
      const std::size_t key_len = masked ? 4 : 0;
      need(head + key_len + static_cast<std::size_t>(len));
      const char* base = rbuf.data() + rpos;
      unsigned char key[4] = {0, 0, 0, 0};
      if (masked) std::memcpy(key, base + head, 4);
      std::string payload(base + head + key_len, static_cast<std::size_t>(len));
      rpos += head + key_len + static_cast<std::size_t>(len);
      if (masked) {
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
      }

      if (opcode == WS_CLOSE || opcode == WS_PING || opcode == WS_PONG) return {opcode, std::move(payload)};
      if (continues) {
        asm_payload += payload;
      } else if (opcode == WS_CONTINUATION) {
        // A continuation with no message begun: handed over as opcode 0.
        assembling = true;
        asm_opcode = WS_CONTINUATION;
        asm_payload = std::move(payload);
      } else {
        assembling = true;
        asm_opcode = opcode;
        asm_payload = std::move(payload);
      }
      if (fin) {
        assembling = false;
        WsMessage m{asm_opcode, std::move(asm_payload)};
        asm_payload.clear();
        return m;
      }
    }
  }

  void close() {
    if (closed.exchange(true)) return;
    if (wake[1] >= 0) {
      const char x = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake[1], &x, 1);
    }
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;
void WsConnection::close() { impl_->close(); }
bool WsConnection::closed_locally() const { return impl_->closed; }

// ── Pieces ───────────────────────────────────────────────────────────────

WsUrl parse_ws_url(std::string_view url) {
  WsUrl u;
  std::string_view rest;
  if (url.substr(0, 6) == "wss://") {
    u.tls = true;
    rest = url.substr(6);
  } else if (url.substr(0, 5) == "ws://") {
    rest = url.substr(5);
  } else {
    // The query is left out of the message: credentials travel there.
    throw WsError("Invalid WebSocket URL: " + std::string(url.substr(0, url.find('?'))));
  }
  const std::size_t slash = rest.find('/');
  u.host_port = std::string(rest.substr(0, slash));
  u.path = slash == std::string_view::npos ? "/" : "/" + std::string(rest.substr(slash + 1));
  const std::size_t colon = u.host_port.rfind(':');
  const bool bracketed = !u.host_port.empty() && u.host_port.front() == '[';
  const bool has_port = colon != std::string::npos && (!bracketed || u.host_port.find(']') < colon);
  if (has_port) {
    u.host = u.host_port.substr(0, colon);
    const std::string port = u.host_port.substr(colon + 1);
    unsigned long value = 0;
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9')
        ok = false;
      else
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!ok || value > 65535) throw WsError("Invalid WebSocket URL: port '" + port + "' is not a number");
    u.port = static_cast<std::uint16_t>(value);
  } else {
    u.host = u.host_port;
    u.port = u.tls ? 443 : 80;
  }
  if (u.host.size() >= 2 && u.host.front() == '[' && u.host.back() == ']') u.host = u.host.substr(1, u.host.size() - 2);
  if (u.host.empty()) throw WsError("Invalid WebSocket URL: no host");
  return u;
}

std::string ws_handshake_request(const WsUrl& url, std::string_view key) {
  std::string r;
  r.reserve(160 + url.path.size() + url.host_port.size());
  r.append("GET ").append(url.path).append(" HTTP/1.1\r\n");
  r.append("Host: ").append(url.host_port).append("\r\n");
  r.append("Upgrade: websocket\r\n");
  r.append("Connection: Upgrade\r\n");
  r.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
  r.append("Sec-WebSocket-Version: 13\r\n");
  r.append("\r\n");
  return r;
}

std::string ws_client_frame(int opcode, std::string_view payload, const std::array<unsigned char, 4>& key) {
  std::string f;
  const std::uint64_t n = payload.size();
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(0xFE));
    f.push_back(static_cast<char>((n >> 8) & 0xFF));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  f.append(reinterpret_cast<const char*>(key.data()), 4);
  const std::size_t start = f.size();
  f.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) f[start + i] = static_cast<char>(f[start + i] ^ key[i % 4]);
  return f;
}

// ── Opening ──────────────────────────────────────────────────────────────

namespace {

// A TCP connection to host:port within the deadline, non-blocking.
int tcp_connect(const WsUrl& u, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(u.port);
  const int rc = ::getaddrinfo(u.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    throw WsError("cannot resolve " + u.host + ": " + (rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, freeaddrinfo);
  std::string reason = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      reason = errno_text(errno);
      continue;
    }
    set_flags(fd, true);
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          errno = ETIMEDOUT;
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          errno = n == 0 ? ETIMEDOUT : errno;
          break;
        }
        int so = 0;
        socklen_t len = sizeof so;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
        errno = so;
        if (so == 0) r = 0;
        break;
      }
    }
    if (r == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    reason = errno == ETIMEDOUT ? "timed out" : errno_text(errno);
    ::close(fd);
  }
  throw WsError("cannot connect to " + u.host_port + ": " + reason);
}

void tls_setup(WsConnection::Impl& c, const WsUrl& u, Clock::time_point deadline) {
  SslCtxPtr ctx = _ssl_context();
  if (!ctx) throw WsError("cannot start TLS: " + ssl_reason(0));
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  c.ssl = SSL_new(ctx.get());  // holds its own reference to the configuration
  if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) throw WsError("cannot start TLS: " + ssl_reason(0));
  if (is_ip_literal(u.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), u.host.c_str());
  } else {
    SSL_set_tlsext_host_name(c.ssl, u.host.c_str());
    SSL_set1_host(c.ssl, u.host.c_str());
  }
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(c.ssl);
    if (r == 1) return;
    const int saved = errno;
    const int err = SSL_get_error(c.ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      try {
        c.wait_ready(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      } catch (const WsError& e) {
        throw WsError("TLS handshake with " + u.host_port + " failed: " + e.what());
      }
      continue;
    }
    std::string reason = ssl_reason(saved);
    const long verify = SSL_get_verify_result(c.ssl);
    if (verify != X509_V_OK) reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    if (err == SSL_ERROR_SYSCALL && saved == 0) reason = "the server ended the connection";
    throw WsError("TLS handshake with " + u.host_port + " failed: " + reason);
  }
}

// "HTTP/1.1 101 Switching Protocols": the status code is the second word.
bool is_upgrade(std::string_view status_line) {
  const std::size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view code = status_line.substr(sp + 1, 4);
  return code.substr(0, 3) == "101" && (code.size() == 3 || code[3] == ' ');
}

}  // namespace

void _ws_thread_done() { OPENSSL_thread_stop(); }

std::shared_ptr<WsConnection> _ws_connect(std::string_view url) {
  const WsUrl u = parse_ws_url(url);
  ignore_sigpipe();
  auto impl = std::make_unique<WsConnection::Impl>();
  if (::pipe(impl->wake) != 0) throw WsError(errno_text(errno));
  set_flags(impl->wake[0], true);
  set_flags(impl->wake[1], true);

  const auto deadline = Clock::now() + SETUP_LIMIT;
  impl->fd = tcp_connect(u, deadline);
  if (u.tls) tls_setup(*impl, u, deadline);

  unsigned char raw_key[16];
  random_bytes(raw_key, sizeof raw_key);
  impl->write_all(ws_handshake_request(u, base64_encode(std::string_view(reinterpret_cast<const char*>(raw_key), sizeof raw_key))));

  std::string answer;
  std::size_t end = std::string::npos;
  char chunk[HANDSHAKE_CHUNK];
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    if (answer.size() > HANDSHAKE_MAX) throw WsError("WebSocket upgrade failed: the answer's header is too long");
    const std::size_t n = impl->read_some(chunk, sizeof chunk);
    if (n == 0) throw WsError("Connection closed during WebSocket handshake");
    answer.append(chunk, n);
  }
  const std::string status_line = answer.substr(0, answer.find("\r\n"));
  if (!is_upgrade(status_line)) throw WsError("WebSocket upgrade failed: " + status_line);
  impl->rbuf = answer.substr(end + 4);  // the first bytes of the frame stream
  impl->rend = impl->rbuf.size();
  return std::make_shared<WsConnection>(std::move(impl));
}

std::shared_ptr<WsConnection> ws_connection_over(std::string bytes) {
  auto impl = std::make_unique<WsConnection::Impl>();
  impl->rbuf = std::move(bytes);
  impl->rend = impl->rbuf.size();
  return std::make_shared<WsConnection>(std::move(impl));
}

void _ws_frame(WsConnection& c, int opcode, std::string_view data) {
  std::array<unsigned char, 4> key{};
  random_bytes(key.data(), 4);
  const std::string frame = ws_client_frame(opcode, data, key);
  std::lock_guard lock(c.impl().write_mu);
  c.impl().write_all(frame);
}

void _ws_send(WsConnection& c, std::string_view data, WsData kind) {
  _ws_frame(c, kind == WsData::Text ? WS_TEXT : WS_BINARY, data);
}

WsMessage _ws_recv(WsConnection& c) { return c.impl().recv(); }

}  // namespace kiv
