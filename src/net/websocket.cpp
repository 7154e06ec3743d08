/*
 * Opens a client WebSocket over a channel from CurlChannel, then writes masked frames to it and
 * assembles the frames that come back. _ws_connect parses the URL, sends the upgrade request and
 * hands bytes that arrive after the answer's header to the read buffer, where recv() goes on.
 * Writers build a frame first and hold write_mu while it goes out; the reader's buffer and
 * assembly state have no lock, so one thread at a time may receive. The channel is used without
 * blocking: calls that find it not ready wait in poll(), together with a pipe that close() writes
 * to. Failures of the channel are turned into WsError.
 */
#include "net/websocket.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "net/curl_connect.hpp"
#include "net/trace.hpp"
#include "util/base64.hpp"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// TCP, the proxy tunnel and TLS within this much of the opening's limit.
constexpr auto SETUP_LIMIT = std::chrono::seconds(15);
constexpr std::size_t HANDSHAKE_CHUNK = 4096;
// An answer header block longer than this is not a WebSocket server's.
constexpr std::size_t HANDSHAKE_MAX = 64 * 1024;
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// Fills both the handshake key and the mask of each frame; a throw here stops the caller before
// anything is built from the buffer.
void random_bytes(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw WsError("no random bytes for the WebSocket key");
}

// Writes to a socket whose peer has gone raise SIGPIPE, which would end the
// process without a word; OpenSSL writes with write(2), which has no flag to
// prevent it. A failed write is reported as an error instead.
void set_flags(int fd, bool nonblock) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  // The current flags are read first because F_SETFL replaces the whole set.
  if (nonblock) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The signal's disposition belongs to the whole process, so it is set once however many
// connections are opened, from whichever threads.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// ── The connection ───────────────────────────────────────────────────────

struct WsConnection::Impl {
  std::unique_ptr<CurlChannel> channel;  // none: ws_connection_over
  // Borrowed from the channel for poll(); the destructor does not close it. It stays -1 when there
  // is no channel.
  int fd = -1;
  int wake[2] = {-1, -1};  // readable once the connection is closed locally
  std::atomic<bool> closed{false};

  // Held for a single recv or send and released before waiting in poll(), so a reader waiting for
  // data does not keep writers out.
  std::mutex io_mu;     // one libcurl call at a time on the handle
  // Taken before io_mu, and kept over all the partial sends of a frame. The upgrade request goes
  // without it, since the connection is not shared yet.
  std::mutex write_mu;  // one frame at a time, whole

  // The reader's own state.
  std::string rbuf;
  std::size_t rpos = 0, rend = 0;  // unread bytes are [rpos, rend)
  // Set from the first fragment until the one with FIN. It outlives a call of recv(), because a
  // control frame between fragments is returned at once.
  bool assembling = false;
  int asm_opcode = 0;
  std::string asm_payload;

  ~Impl() {
    channel.reset();
    for (int w : wake)
      if (w >= 0) ::close(w);
  }

  [[noreturn]] void fail_closed() const { throw WsError("WebSocket connection closed"); }

  // Waits until the socket is ready for `events`, or the connection is
  // closed locally. `limit` bounds the wait (none when it is max()).
  void wait_ready(short events, Clock::time_point limit = Clock::time_point::max()) {
    // An interrupted or expired poll comes round again, and the time left is worked out afresh, so
    // signals do not lengthen the limit.
    for (;;) {
      if (closed) fail_closed();
      int timeout = -1;
      if (limit != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        // The cast drops fractions, so less than one millisecond counts as expired. It also keeps
        // a negative timeout from poll(), which would wait for ever.
        if (left <= 0) throw WsError("timed out");
        timeout = static_cast<int>(left);
      }
      // The byte in the wake pipe is not read out, so once close() has run the pipe stays readable
      // for every later wait.
      pollfd p[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
      const int n = ::poll(p, 2, timeout);
      if (n < 0 && errno != EINTR) throw WsError(errno_text(errno));
      // Tested before the socket: shutting the channel down can make the socket ready too, and the
      // end must then be reported as a local close.
      if (closed || (n > 0 && p[1].revents)) fail_closed();
      // Error and hang-up events count as ready as well; the recv or send that follows brings the
      // failure out.
      if (n > 0 && p[0].revents) return;
    }
  }

  // Up to `cap` bytes; 0 when the peer has ended the stream.
  std::size_t read_some(char* buf, std::size_t cap, Clock::time_point limit = Clock::time_point::max()) {
    if (!channel) return 0;  // ws_connection_over: the bytes at hand are all there is
    for (;;) {
      if (closed) fail_closed();
      long n;
      try {
        std::lock_guard lock(io_mu);
        n = channel->recv(buf, cap);
      } catch (const CurlConnectError& e) {
        // A local close can make the call under way fail; the caller then gets the message for a
        // closed connection rather than the library's.
        if (closed) fail_closed();
        throw WsError(e.what());
      }
      // A negative count means nothing could be read yet, while 0 is passed on as the end of the
      // stream.
      if (n >= 0) return static_cast<std::size_t>(n);
      wait_ready(POLLIN, limit);
    }
  }

  void write_all(std::string_view bytes, Clock::time_point limit = Clock::time_point::max()) {
    while (!bytes.empty()) {
      if (closed) fail_closed();
      long n;
      try {
        std::lock_guard lock(io_mu);
        n = channel->send(bytes.data(), bytes.size());
      } catch (const CurlConnectError& e) {
        if (closed) fail_closed();
        throw WsError(e.what());
      }
      if (n > 0) {
        // A send may take part of the bytes: of 10000 with 4000 accepted, the view keeps the last
        // 6000 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      // TLS may want the peer's bytes before it can write, which the reader
      // may be about to take: look again shortly rather than sleep on it.
      wait_ready(POLLOUT, std::min(limit, Clock::now() + std::chrono::milliseconds(50)));
      if (limit != Clock::time_point::max() && Clock::now() >= limit) throw WsError("timed out");
    }
  }

  // The read buffer holds at least `n` unread bytes afterwards.
  void need(std::size_t n) {
    // Bytes already buffered are used up before the channel is asked, so several frames received
    // together need no further read.
    if (rend - rpos >= n) return;
    // Moving the unread bytes to the front changes rpos, and the resize below may reallocate:
    // pointers into rbuf are stale after a call of need() that gets this far.
    if (rpos > 0) {
      std::memmove(rbuf.data(), rbuf.data() + rpos, rend - rpos);
      rend -= rpos;
      rpos = 0;
    }
    // With nothing unread, a buffer above 1 MiB (16 times 64 KiB) is given back instead of being
    // kept for the connection's life.
    if (rend == 0 && rbuf.size() > 16 * READ_CHUNK) std::string().swap(rbuf);  // a large message has gone
    // The size may exceed the bytes received; rend, not size(), tells where the data ends.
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

  // Takes frames off the buffer until a control frame or a finished data message can be returned.
  // Each need() asks for just enough to decide the next step: two bytes, the longer length field,
  // then the whole frame.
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
        // need() may have moved the buffer, so the header is looked up again.
        h = reinterpret_cast<const unsigned char*>(rbuf.data() + rpos);
        // The length is big-endian: bytes 0x01 0x2C give 256 + 44 = 300.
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
      // Checked before need() makes room for the payload, so an announced length alone cannot
      // claim the memory. The first test bounds len, which keeps the sum in the second from
      // overflowing.
      if (len > WS_MAX_MESSAGE || (continues && asm_payload.size() + len > WS_MAX_MESSAGE)) {
        throw WsError("WebSocket message larger than " + std::to_string(WS_MAX_MESSAGE >> 20) + " MiB");
      }
      const std::size_t key_len = masked ? 4 : 0;
      need(head + key_len + static_cast<std::size_t>(len));
      const char* base = rbuf.data() + rpos;
      unsigned char key[4] = {0, 0, 0, 0};
      if (masked) std::memcpy(key, base + head, 4);
      std::string payload(base + head + key_len, static_cast<std::size_t>(len));
      // The payload is a copy by now, so the frame is consumed before any return and the next call
      // starts at the following header.
      rpos += head + key_len + static_cast<std::size_t>(len);
      if (masked) {
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
      }

      // Returned before the assembly state is touched, so a ping between two fragments leaves the
      // message begun intact.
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
      // A text frame "Hel" without FIN, then a continuation "lo" with FIN, comes out as one
      // message with opcode 1 and payload "Hello".
      if (fin) {
        assembling = false;
        WsMessage m{asm_opcode, std::move(asm_payload)};
        asm_payload.clear();
        return m;
      }
    }
  }

  void close() {
    // The flag is set before the reader is woken, so whoever wakes finds it set; the exchange lets
    // one caller through to the steps below.
    if (closed.exchange(true)) return;
    if (wake[1] >= 0) {
      const char x = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake[1], &x, 1);
    }
    // Done without io_mu, so closing does not wait for a recv or send under way.
    if (channel) channel->shutdown();
  }
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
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
  // A colon inside the brackets is part of the address. In "[::1]" the last colon comes before the
  // bracket's end, so there is no port; in "[::1]:8443" it comes after, which gives port 8443 and,
  // once the brackets are removed, host "::1".
  const bool has_port = colon != std::string::npos && (!bracketed || u.host_port.find(']') < colon);
  if (has_port) {
    u.host = u.host_port.substr(0, colon);
    const std::string port = u.host_port.substr(colon + 1);
    unsigned long value = 0;
    // Five digits at most keep value at or below 99999, so it cannot overflow before the range
    // check.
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
  // The fixed text with a 24-character key comes to 138 bytes, so 160 plus the two variable parts
  // avoids reallocation.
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
  // 14 is the longest header: 2 bytes, 8 of extended length and 4 of key.
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    // The mask bit with length code 126; a payload of 300 bytes is announced as FE 01 2C.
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
  // The key index counts from the payload's first byte, not the frame's, as the receiver does when
  // it unmasks.
  for (std::size_t i = 0; i < payload.size(); ++i) f[start + i] = static_cast<char>(f[start + i] ^ key[i % 4]);
  return f;
}

// ── Opening ──────────────────────────────────────────────────────────────

namespace {

// "HTTP/1.1 101 Switching Protocols": the status code is the second word.
bool is_upgrade(std::string_view status_line) {
  const std::size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos) return false;
  // Four characters are taken so that "1010" is refused, while "101" at the end of the line or
  // before a space passes.
  const std::string_view code = status_line.substr(sp + 1, 4);
  return code.substr(0, 3) == "101" && (code.size() == 3 || code[3] == ' ');
}

}  // namespace

void _ws_thread_done() { OPENSSL_thread_stop(); }

std::shared_ptr<WsConnection> _ws_connect(std::string_view url, const WsConnectOptions& options) {
  const WsUrl u = parse_ws_url(url);
  ignore_sigpipe();
  auto impl = std::make_unique<WsConnection::Impl>();
  if (::pipe(impl->wake) != 0) throw WsError(errno_text(errno));
  set_flags(impl->wake[0], true);
  set_flags(impl->wake[1], true);

  unsigned char raw_key[16];
  random_bytes(raw_key, sizeof raw_key);
  const std::string key = base64_encode(std::string_view(reinterpret_cast<const char*>(raw_key), sizeof raw_key));
  const std::string request = ws_handshake_request(u, key);

  const auto start = Clock::now();
  // One deadline covers set-up and upgrade together, so time spent connecting is taken from the
  // wait for the answer.
  const auto deadline = start + options.open_limit;
  CallTrace trace("GET", url, {},
                  api_trace_on() ? CurlChannel::proxy(u.tls, u.host_port, options.direct).value_or("") : "",
                  "WebSocket upgrade", request.size());
  try {
    // The smaller limit wins: an open_limit of 5 seconds gives set-up 5, one of 30 gives it 15.
    impl->channel = CurlChannel::open(
        u.tls, u.host_port,
        std::min<std::chrono::milliseconds>(SETUP_LIMIT, options.open_limit), options.direct);
  } catch (const CurlConnectError& e) {
    trace.failed(e.what());
    throw WsError(e.what());
  }
  impl->fd = impl->channel->socket();

  std::string answer;
  std::size_t end = std::string::npos;
  try {
    impl->write_all(request, deadline);
    char chunk[HANDSHAKE_CHUNK];
    // The whole answer is searched after each read, since the blank line's four bytes may be split
    // between two chunks.
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
      if (answer.size() > HANDSHAKE_MAX) throw WsError("WebSocket upgrade failed: the answer's header is too long");
      const std::size_t n = impl->read_some(chunk, sizeof chunk, deadline);
      if (n == 0) throw WsError("Connection closed during WebSocket handshake");
      answer.append(chunk, n);
    }
  } catch (const WsError& e) {
    // Past the deadline, any failure is reported as a missing answer in time; before it, the error
    // goes on unchanged.
    if (Clock::now() < deadline) {
      trace.failed(e.what());
      throw;
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.open_limit).count();
    const WsError late("no WebSocket upgrade answer from " + u.host_port + " within " + std::to_string(secs) +
                       (secs == 1 ? " second" : " seconds"));
    trace.failed(late.what());
    throw late;
  }
  const std::string status_line = answer.substr(0, answer.find("\r\n"));
  if (!trace.done()) {
    // "HTTP/1.1 101 Switching Protocols": the code, then the phrase.
    const std::size_t sp = status_line.find(' ');
    const std::string rest = sp == std::string::npos ? std::string() : status_line.substr(sp + 1);
    int code = 0;
    std::size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
    // For "HTTP/1.1 101 Switching Protocols" the loop stops at i = 3, and i + 1 skips the space
    // before the phrase. end + 4 counts the header with its blank line.
    trace.answered(code, i < rest.size() ? std::string_view(rest).substr(i + 1) : "", "answer head", end + 4);
  }
  if (!is_upgrade(status_line)) throw WsError("WebSocket upgrade failed: " + status_line);
  // The server may send frames right behind its header; losing those bytes would leave recv()
  // starting in the middle of the stream.
  impl->rbuf = answer.substr(end + 4);  // the first bytes of the frame stream
  impl->rend = impl->rbuf.size();
  return std::make_shared<WsConnection>(std::move(impl));
}

std::shared_ptr<WsConnection> ws_connection_over(std::string bytes) {
  auto impl = std::make_unique<WsConnection::Impl>();
  // Without a channel, read_some() returns 0, so recv() fails with "WebSocket closed" once these
  // bytes run out.
  impl->rbuf = std::move(bytes);
  impl->rend = impl->rbuf.size();
  return std::make_shared<WsConnection>(std::move(impl));
}

void _ws_frame(WsConnection& c, int opcode, std::string_view data) {
  std::array<unsigned char, 4> key{};
  random_bytes(key.data(), 4);
  const std::string frame = ws_client_frame(opcode, data, key);
  // Key and frame are made before the lock is taken, so masking a large payload does not hold up
  // other writers.
  std::lock_guard lock(c.impl().write_mu);
  c.impl().write_all(frame);
}

void _ws_send(WsConnection& c, std::string_view data, WsData kind) {
  _ws_frame(c, kind == WsData::Text ? WS_TEXT : WS_BINARY, data);
}

WsMessage _ws_recv(WsConnection& c) { return c.impl().recv(); }

}  // namespace kiv
