// The WebSocket client against byte fixtures: a raw TCP peer on the loopback
// writes exactly the bytes a test gives it (several frames in one packet, the
// first frame in the packet of the 101 answer, masked frames, fragments) and
// decodes what the client sends with its own reading of RFC 6455. The
// client's interplay with an independent implementation is covered end to
// end against the fake platform's Boost.Beast peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "net/websocket.hpp"

namespace kiv {
namespace {

// Ends with the blank line that closes the HTTP header, so bytes written after it are already
// frames.
const std::string UPGRADE = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a client
// that has gone into an error instead of a SIGPIPE that would end the test program. Errors end the
// writing quietly, as some tests have the client leave in the middle of a large frame.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Replaces out with exactly n bytes. On false the stream ended or failed first, and out holds
// whatever part had come.
bool read_exact(int fd, std::string& out, std::size_t n) {
  out.clear();
  while (out.size() < n) {
    char buf[65536];
    // Asking for no more than is still missing leaves the bytes of the next frame in the socket.
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return false;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

// A server frame (unmasked unless a key is given), FIN and opcode as given.
std::string server_frame(int opcode, std::string_view payload, bool fin = true,
                         std::optional<std::array<unsigned char, 4>> key = std::nullopt) {
  std::string f;
  // A final text frame, opcode 1, starts with 0x81; without FIN the same frame starts with 0x01.
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t n = payload.size();
  const char mask = key ? static_cast<char>(0x80) : 0;
  // The length takes the shortest of three forms. 125 fits in the second byte, 126 is written as
  // 7E 00 7E, and 65536 needs 7F and eight bytes, high byte first.
  if (n < 126) {
    f.push_back(static_cast<char>(mask | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(mask | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(mask | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  std::string body(payload);
  if (key) {
    f.append(reinterpret_cast<const char*>(key->data()), 4);
    // The key repeats over the payload every four bytes, and applying the same XOR again gives the
    // text back.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ (*key)[i % 4]);
  }
  return f + body;
}

// One frame as the peer reads it from the client.
struct ClientFrame {
  bool fin = false;
  int opcode = -1;
  bool masked = false;
  std::size_t header_len = 0;  // bytes before the key
  std::string header;
  std::array<unsigned char, 4> key{};
  std::string payload;  // unmasked
};

// Reads one whole frame and nothing after it. An empty result means that the client left before
// the frame was complete.
std::optional<ClientFrame> read_client_frame(int fd) {
  ClientFrame f;
  std::string b;
  if (!read_exact(fd, b, 2)) return std::nullopt;
  f.header = b;
  f.fin = (b[0] & 0x80) != 0;
  f.opcode = b[0] & 0x0F;
  f.masked = (b[1] & 0x80) != 0;
  // The cast keeps a signed char from spreading its sign into the length; the top bit is the mask
  // flag and is cut off.
  std::uint64_t len = static_cast<unsigned char>(b[1]) & 0x7F;
  if (len == 126 || len == 127) {
    const std::size_t ext = len == 126 ? 2 : 8;
    if (!read_exact(fd, b, ext)) return std::nullopt;
    f.header += b;
    // 126 and 127 only say how many length bytes follow, so the marker is cleared before the real
    // value is built. The bytes 00 7E give 0 and then 126.
    len = 0;
    for (char c : b) len = (len << 8) | static_cast<unsigned char>(c);
  }
  // Taken before the key is read, so a frame with an eight-byte length counts 10.
  f.header_len = f.header.size();
  if (f.masked) {
    if (!read_exact(fd, b, 4)) return std::nullopt;
    std::copy(b.begin(), b.end(), f.key.begin());
  }
  if (!read_exact(fd, f.payload, len)) return std::nullopt;
  if (f.masked)
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.key[i % 4]);
  return f;
}

// Listens on the loopback and runs `script` for the first client on a thread
// of its own, with the client's handshake request already read.
class RawPeer {
 public:
  using Script = std::function<void(int fd, const std::string& request)>;
  // The socket is listening and its port known before the thread starts, so a test may connect as
  // soon as the constructor returns, even if accept() has not been reached yet. Just one client is
  // accepted.
  explicit RawPeer(Script script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname() then reads back, so tests do not
    // compete for a fixed number.
    a.sin_port = 0;
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      // Read one byte at a time so that nothing after the blank line is taken; frames sent right
      // behind the request stay in the socket for the script.
      char c;
      while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) request.push_back(c);
      {
        // The test reads the request from its own thread through request(). It is filed before the
        // script runs, so once a client has seen the script's answer the request is there.
        std::lock_guard lock(mu_);
        request_ = request;
      }
      // Runs without the lock held, so request() does not block while a script waits for its
      // client.
      script(fd, request);
      ::close(fd);
    });
  }
  // Shutting the listening socket down wakes a thread still waiting in accept(), so the join can
  // finish. A script that is already running is not interrupted: the client must be closed before
  // the peer is destroyed, or the join waits for it.
  ~RawPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path = "/") const { return "ws://127.0.0.1:" + std::to_string(port_) + path; }
  unsigned short port() const { return port_; }
  std::string request() const {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  // Mutable because request() is const and still has to lock.
  mutable std::mutex mu_;
  std::string request_;
};

// The peer waits for the client to go, so the client's reads see only what
// the test sent.
void hold_until_client_goes(int fd) {
  // What arrives is thrown away. The loop ends when the client closes or the connection fails.
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

// ── URLs and the handshake ───────────────────────────────────────────────

TEST(WsUrl, SchemeHostPortAndPathAsWritten) {
  // host is the name to connect to, without the brackets of an IPv6 address, while host_port keeps
  // the authority as it was written. A port left out is filled in from the scheme, 443 or 80, but
  // not added to host_port, and a missing path becomes "/".
  const struct {
    std::string url;
    bool tls;
    std::string host, host_port;
    std::uint16_t port;
    std::string path;
  } cases[] = {
      {"ws://localhost:9222/devtools/page/AB12", false, "localhost", "localhost:9222", 9222, "/devtools/page/AB12"},
      {"wss://relay.example.com", true, "relay.example.com", "relay.example.com", 443, "/"},
      {"ws://h", false, "h", "h", 80, "/"},
      {"wss://h:8443/a/b?t=x%20y&c=1", true, "h", "h:8443", 8443, "/a/b?t=x%20y&c=1"},
      {"ws://h/?", false, "h", "h", 80, "/?"},
      {"ws://[::1]:9000/x", false, "::1", "[::1]:9000", 9000, "/x"},
  };
  for (const auto& c : cases) {
    const WsUrl u = parse_ws_url(c.url);
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.host_port, c.host_port) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

// The query may carry a token, so the message stops before the "?". A port is refused in the same
// words whether it has a letter in it or, like 99999, does not fit into 16 bits.
TEST(WsUrl, RefusedWithoutShowingTheQuery) {
  const struct {
    std::string url, message;
  } cases[] = {
      {"http://h/agents/a/exec/ws?t=secret", "Invalid WebSocket URL: http://h/agents/a/exec/ws"},
      {"h:80/x", "Invalid WebSocket URL: h:80/x"},
      {"ws://h:80x/", "Invalid WebSocket URL: port '80x' is not a number"},
      {"ws://h:99999/", "Invalid WebSocket URL: port '99999' is not a number"},
  };
  for (const auto& c : cases) {
    try {
      // Connecting must throw while reading the address, so no peer is needed here.
      _ws_connect(c.url);
      ADD_FAILURE() << c.url;
    } catch (const WsError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(WsHandshake, SendsExactlyTheSixLinesWithAFreshKey) {
  std::set<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    RawPeer peer([](int fd, const std::string&) {
      write_all(fd, UPGRADE);
      hold_until_client_goes(fd);
    });
    auto c = _ws_connect(peer.url("/devtools/page/AB12?x=1"));
    c->close();
    // No waiting is needed, because the peer files the request before its script sends the answer
    // that let the connect return.
    const std::string req = peer.request();
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    const std::size_t at = req.find("Sec-WebSocket-Key: ");
    ASSERT_NE(at, std::string::npos) << req;
    // "Sec-WebSocket-Key: " is 19 characters long, and 16 bytes in Base64 take 24. The key is cut
    // out and put back into the expected text because it differs from run to run.
    const std::string key = req.substr(at + 19, 24);
    EXPECT_EQ(req, "GET /devtools/page/AB12?x=1 HTTP/1.1\r\nHost: " + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                       "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");  // 16 bytes in Base64
    keys.insert(key);
  }
  // A set drops equal entries, so two left means that the two connections used different keys.
  EXPECT_EQ(keys.size(), 2u);
}

TEST(WsHandshake, FailuresCarryTheirMessages) {
  const struct {
    std::string answer;
    std::string message;
  } cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "WebSocket upgrade failed: HTTP/1.1 403 Forbidden"},
      {"HTTP/1.1 200 OK\r\n\r\n", "WebSocket upgrade failed: HTTP/1.1 200 OK"},
      // "101" somewhere in a refusal is still a refusal.
      {"HTTP/1.1 404 No agent a101\r\n\r\n", "WebSocket upgrade failed: HTTP/1.1 404 No agent a101"},
      {"HTTP/1.1 101 Switching", "Connection closed during WebSocket handshake"},
      {"", "Connection closed during WebSocket handshake"},
  };
  for (const auto& c : cases) {
    // The script returns right after writing, which closes the socket; that is how the answer cut
    // short and the empty one come to an end for the client.
    RawPeer peer([&](int fd, const std::string&) { write_all(fd, c.answer); });
    try {
      _ws_connect(peer.url());
      ADD_FAILURE() << c.answer;
    } catch (const WsError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(WsHandshake, ConnectionRefusedNamesHostAndPort) {
  // The port is borrowed from a peer that has listened and gone, so it is very likely that nobody
  // answers on it.
  unsigned short port;
  {
    RawPeer peer([](int, const std::string&) {});
    port = peer.port();
    // Take the connection the peer waits for, so its thread ends.
    try {
      // The peer closes without an answer, so this connect fails as well; that error is of no
      // interest here.
      auto c = _ws_connect(peer.url());
    } catch (const WsError&) {
    }
  }
  try {
    _ws_connect("ws://127.0.0.1:" + std::to_string(port) + "/x");
    ADD_FAILURE();
  } catch (const WsError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
}

TEST(WsHandshake, APeerThatNeverAnswersTheUpgradeIsGivenUpOnInTime) {
  RawPeer peer([](int fd, const std::string&) { hold_until_client_goes(fd); });
  try {
    // The peer holds the connection open and stays silent, so the time limit alone can end this
    // call.
    _ws_connect(peer.url(), WsConnectOptions{.open_limit = std::chrono::seconds(1)});
    ADD_FAILURE() << "connected";
  } catch (const WsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "no WebSocket upgrade answer from 127.0.0.1:" + std::to_string(peer.port()) + " within 1 second");
  }
  // It did ask (the peer files the request on its own thread).
  for (int i = 0; i < 500 && peer.request().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Shows that the time was spent waiting for the answer and not on a request that was never sent.
  EXPECT_NE(peer.request().find("Upgrade: websocket\r\n"), std::string::npos);
}

// ── Frames written ───────────────────────────────────────────────────────

TEST(WsClientFrame, LengthFormsAndMasking) {
  const std::array<unsigned char, 4> key{0x37, 0xFA, 0x21, 0x3D};
  // The sizes lie on both sides of each change of form. The second byte is the mask flag 0x80 plus
  // the length or its marker: 125 gives FD, 126 gives FE and 65536 gives FF.
  const struct {
    std::size_t size;
    std::string header;  // the bytes before the key
  } cases[] = {
      {0, std::string("\x82\x80", 2)},
      {125, std::string("\x82\xFD", 2)},
      {126, std::string("\x82\xFE\x00\x7E", 4)},
      {65535, std::string("\x82\xFE\xFF\xFF", 4)},
      {65536, std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string payload(c.size, '\0');
    // Neighbouring bytes differ, so a payload shifted by a byte or masked from the wrong place in
    // the key does not compare equal.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>(i * 7);
    const std::string f = ws_client_frame(WS_BINARY, payload, key);
    // Asserted, since the cuts below count on header, four key bytes and payload all being there.
    ASSERT_EQ(f.size(), c.header.size() + 4 + c.size) << c.size;
    EXPECT_EQ(f.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(f.substr(c.header.size(), 4), std::string(reinterpret_cast<const char*>(key.data()), 4));
    std::string unmasked = f.substr(c.header.size() + 4);
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ key[i % 4]);
    EXPECT_EQ(unmasked, payload) << c.size;
  }
  // The masked bytes really differ from the payload.
  EXPECT_EQ(ws_client_frame(WS_TEXT, "Hello", key).substr(6), std::string("\x7f\x9f\x4d\x51\x58", 5));
  // 0x89 is FIN, 0x80, together with the ping opcode 9.
  EXPECT_EQ(static_cast<unsigned char>(ws_client_frame(WS_PING, "", key)[0]), 0x89);
}

TEST(WsFrames, EachFrameOnTheWireHasItsOwnKeyAndTheRightOpcode) {
  std::promise<std::vector<ClientFrame>> seen;
  RawPeer peer([&](int fd, const std::string&) {
    write_all(fd, UPGRADE);
    std::vector<ClientFrame> frames;
    // If the client leaves early, the frames read so far are still passed on, so get() returns and
    // the count fails the test instead of hanging it.
    for (int i = 0; i < 5; ++i) {
      auto f = read_client_frame(fd);
      if (!f) break;
      frames.push_back(*f);
    }
    seen.set_value(frames);
    hold_until_client_goes(fd);
  });
  auto c = _ws_connect(peer.url());
  // Above 65535 bytes, so the frame needs the eight-byte length and its header is 2 + 8 = 10
  // bytes.
  const std::string big(70000, 'z');
  _ws_send(*c, "same", WsData::Text);
  _ws_send(*c, "same", WsData::Text);
  _ws_send(*c, big, WsData::Binary);
  _ws_frame(*c, WS_PING, "");
  _ws_frame(*c, WS_PONG, "hb");
  // Waits until the peer has read all five; closing before that could cut off the last ones.
  const auto frames = seen.get_future().get();
  c->close();
  ASSERT_EQ(frames.size(), 5u);
  const int opcodes[] = {WS_TEXT, WS_TEXT, WS_BINARY, WS_PING, WS_PONG};
  const std::string payloads[] = {"same", "same", big, "", "hb"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(frames[i].fin);
    EXPECT_TRUE(frames[i].masked);
    EXPECT_EQ(frames[i].opcode, opcodes[i]);
    EXPECT_EQ(frames[i].payload, payloads[i]);
  }
  // The two frames carry the same text, so a key that was reused would make them equal on the
  // wire.
  EXPECT_NE(frames[0].key, frames[1].key);
  EXPECT_EQ(frames[2].header_len, 10u);
}

// ── Frames read ──────────────────────────────────────────────────────────

// Runs a peer that sends the upgrade followed by `bytes` in one write, and
// gives what the client reads, message by message, until it fails.
struct Received {
  // The messages read before a failure are kept next to its text, so a test can check both.
  std::vector<WsMessage> messages;
  std::string error;
};
Received receive(const std::string& bytes, std::size_t count, bool keep_open = true) {
  RawPeer peer([&](int fd, const std::string&) {
    // One write makes it possible for the first frames to come in together with the 101 answer,
    // where a client that drops the rest of its handshake buffer would lose them.
    write_all(fd, UPGRADE + bytes);
    // Returning closes the socket, so with keep_open = false the client meets the end of the
    // stream after the last byte.
    if (keep_open) hold_until_client_goes(fd);
  });
  Received r;
  auto c = _ws_connect(peer.url());
  try {
    // count has to match what was sent when the peer stays open, since one read too many would
    // wait without end.
    for (std::size_t i = 0; i < count; ++i) r.messages.push_back(_ws_recv(*c));
  } catch (const WsError& e) {
    r.error = e.what();
  }
  // The peer's destructor joins a script that waits for the client to go, so the close has to come
  // first.
  c->close();
  return r;
}

TEST(WsRecv, AFrameInThePacketOfTheUpgradeIsTheFirstMessage) {
  const auto r = receive(server_frame(WS_TEXT, "hello") + server_frame(WS_BINARY, std::string("\0\xff", 2)), 2);
  ASSERT_EQ(r.messages.size(), 2u) << r.error;
  EXPECT_EQ(r.messages[0].opcode, WS_TEXT);
  EXPECT_EQ(r.messages[0].payload, "hello");
  EXPECT_EQ(r.messages[1].opcode, WS_BINARY);
  EXPECT_EQ(r.messages[1].payload, std::string("\0\xff", 2));
}

TEST(WsRecv, LengthFormsOfTheServer) {
  // The values stand on the borders of the three length forms, and 1 MiB is more than a single
  // read is likely to bring.
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u, 1u << 20}) {
    std::string payload(n, 'x');
    // A different last byte shows a payload that was shifted or cut at its end. For n = 0 there is
    // no last byte, and n - 1 would wrap round.
    if (n) payload[n - 1] = 'y';
    const auto r = receive(server_frame(WS_BINARY, payload), 1);
    ASSERT_EQ(r.messages.size(), 1u) << n << " " << r.error;
    EXPECT_EQ(r.messages[0].payload, payload) << n;
  }
}

// The ping is handed out as soon as it is read and must not disturb the parts gathered so far. The
// joined message carries the opcode of its first fragment, text, not that of the continuation
// frames.
TEST(WsRecv, FragmentsWithAPingBetweenGiveThePingFirstThenTheWholeMessage) {
  const auto r = receive(server_frame(WS_TEXT, "Hel", false) + server_frame(WS_CONTINUATION, "lo ", false) +
                             server_frame(WS_PING, "p1") + server_frame(WS_CONTINUATION, "world", true) +
                             server_frame(WS_TEXT, "next"),
                         3);
  ASSERT_EQ(r.messages.size(), 3u) << r.error;
  EXPECT_EQ(r.messages[0].opcode, WS_PING);
  EXPECT_EQ(r.messages[0].payload, "p1");
  EXPECT_EQ(r.messages[1].opcode, WS_TEXT);
  EXPECT_EQ(r.messages[1].payload, "Hello world");
  EXPECT_EQ(r.messages[2].payload, "next");
}

TEST(WsRecv, ControlFramesMaskedFramesAndStrayContinuations) {
  const std::array<unsigned char, 4> key{1, 2, 3, 4};
  // Six frames give five messages, because the unfinished "dropped" is lost. A masked server frame
  // is unmasked like any other, a continuation without a start is handed out as it is, and a close
  // frame does not stop the reading: what follows it still arrives.
  const auto r = receive(server_frame(WS_TEXT, "masked text", true, key) + server_frame(WS_PONG, "") +
                             server_frame(WS_CLOSE, std::string("\x03\xe8"
                                                                "bye",
                                                                5)) +
                             server_frame(WS_CONTINUATION, "stray") +
                             // A new message replaces one left unfinished.
                             server_frame(WS_TEXT, "dropped", false) + server_frame(WS_BINARY, "kept"),
                         5);
  ASSERT_EQ(r.messages.size(), 5u) << r.error;
  EXPECT_EQ(r.messages[0].opcode, WS_TEXT);
  EXPECT_EQ(r.messages[0].payload, "masked text");
  EXPECT_EQ(r.messages[1].opcode, WS_PONG);
  EXPECT_EQ(r.messages[2].opcode, WS_CLOSE);
  EXPECT_EQ(r.messages[2].payload, std::string("\x03\xe8"
                                               "bye",
                                               5));
  EXPECT_EQ(r.messages[3].opcode, WS_CONTINUATION);
  EXPECT_EQ(r.messages[3].payload, "stray");
  EXPECT_EQ(r.messages[4].opcode, WS_BINARY);
  EXPECT_EQ(r.messages[4].payload, "kept");
}

TEST(WsRecv, ThePeerEndingTheStreamIsWebSocketClosed) {
  // In the third case five bytes are announced and two are sent. In the last one the fragment
  // itself is complete, but it is not handed out because its message is not.
  const struct {
    std::string bytes;
    std::size_t messages;
  } cases[] = {
      {"", 0},                                             // before the first byte
      {std::string("\x81", 1), 0},                         // inside the header
      {server_frame(WS_TEXT, "whole") + "\x81\x05he", 1},  // inside the payload
      {server_frame(WS_TEXT, "part", false), 0},           // inside a message
  };
  for (const auto& c : cases) {
    // Three reads are more than any case can satisfy, so the last one made always runs into the
    // end of the stream.
    const auto r = receive(c.bytes, 3, false);
    EXPECT_EQ(r.messages.size(), c.messages);
    EXPECT_EQ(r.error, "WebSocket closed");
  }
}

TEST(WsRecv, AFrameOrMessageBeyond64MiBEndsTheConnection) {
  // The header alone announces too much: nothing of it is awaited.
  std::string header("\x82\x7f", 2);
  // One byte above the limit, written in the eight-byte form that the 7F in the header calls for.
  const std::uint64_t n = WS_MAX_MESSAGE + 1;
  for (int s = 56; s >= 0; s -= 8) header.push_back(static_cast<char>((n >> s) & 0xFF));
  // No payload follows and the peer stays open, so a client that waited for the bytes before
  // checking the length would hang here.
  EXPECT_EQ(receive(header, 1).error, "WebSocket message larger than 64 MiB");

  // Fragments that each fit but together do not.
  const std::string half((WS_MAX_MESSAGE / 2) + 1, 'a');
  // Each half is one byte more than 32 MiB and passes by itself; together they are two bytes over.
  // The limit therefore has to be applied to the running total.
  const auto r = receive(server_frame(WS_BINARY, half, false) + server_frame(WS_CONTINUATION, half, true), 1);
  EXPECT_EQ(r.error, "WebSocket message larger than 64 MiB");
}

TEST(WsRecv, OverBytesInMemoryReadsAsOverASocketThenEnds) {
  // The last frame announces five bytes and has two. Its literal is split because the a of "ab"
  // would otherwise belong to the hex escape before it.
  auto c = ws_connection_over(server_frame(WS_TEXT, "Hel", false) + server_frame(WS_PING, "p") +
                              server_frame(WS_CONTINUATION, "lo", true) + "\x82\x05" "ab");
  EXPECT_EQ(_ws_recv(*c).opcode, WS_PING);
  const WsMessage m = _ws_recv(*c);
  EXPECT_EQ(m.opcode, WS_TEXT);
  EXPECT_EQ(m.payload, "Hello");
  try {
    // The end of the bytes gives the same error as a peer that hangs up, so code reading from
    // memory needs no case of its own.
    _ws_recv(*c);
    ADD_FAILURE() << "a frame cut short was handed out";
  } catch (const WsError& e) {
    EXPECT_STREQ(e.what(), "WebSocket closed");
  }
}

TEST(WsClose, CloseFromAnotherThreadWakesABlockedReader) {
  RawPeer peer([](int fd, const std::string&) {
    write_all(fd, UPGRADE);
    hold_until_client_goes(fd);
  });
  auto c = _ws_connect(peer.url());
  // The pointer is copied into the task, so the connection lives as long as the reader uses it.
  auto reader = std::async(std::launch::async, [c] {
    try {
      _ws_recv(*c);
      return std::string("returned");
    } catch (const WsError& e) {
      return std::string(e.what());
    }
  });
  // Still waiting after 100 ms, so the reader is taken to be blocked in its read when the close
  // comes.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(c->closed_locally());
  c->close();
  c->close();  // twice is harmless
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The text differs from "WebSocket closed", which stands for the peer ending the stream;
  // closed_locally() tells the two apart without comparing words.
  EXPECT_EQ(reader.get(), "WebSocket connection closed");
  EXPECT_TRUE(c->closed_locally());
  // Sending after the close has to throw, so the caller learns that the data did not go out.
  EXPECT_THROW(_ws_send(*c, "late", WsData::Text), WsError);
}

}  // namespace
}  // namespace kiv
