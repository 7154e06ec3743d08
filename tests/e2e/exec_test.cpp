// `kiv exec` and `kiv claude` against the fake platform: the one-shot call,
// and interactive sessions over the platform's Boost.Beast WebSocket peer,
// with pipes (plain mode) and on a pseudo-terminal (raw mode, restored on
// every way out).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <future>
#include <sstream>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

using namespace expected;
// The path without its query. Routes are set up with it, and the tests add the query when they
// check the whole target.
const std::string WS_PATH = "/agents/a/exec/ws";
// The form-encoded JSON array ["/bin/sh"], the command sent when none is typed.
const std::string SHELL = "command=%5B%22%2Fbin%2Fsh%22%5D";

// The line kiv prints before it connects, so it is expected even where the connection then fails.
std::string connecting(const std::string& name) {
  return "\r\n" + DIM + "Connecting to " + BOLD + name + RESET + DIM + "..." + RESET + "\r\n";
}

// The peer reads until the client has gone.
void drain(WsPeer& peer) {
  // Messages are thrown away. read() gives nothing once the connection has ended, which ends the
  // loop.
  while (peer.read()) {
  }
}

TEST(Exec, OneShotRunPrintsTheOutput) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-1");
  // The output has no newline at its end; the expected text below shows that the command adds one.
  platform.json("POST", "/agents/a/exec?namespace=team", {{"output", "total 0\nREADME.md"}});
  const auto r = run_kiv(home, {"exec", "-n", "team", "a", "--", "ls", "-la", "--", "/workspace"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "Running " + BOLD + "ls -la /workspace" + RESET + " in agent " + BOLD + "a" + RESET +
                       "...\ntotal 0\nREADME.md\n");
  EXPECT_EQ(r.err, "");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The first "--" ends kiv's own options, and the second one is left out of the command as well.
  // The words travel as an array, so the platform gets them already split.
  EXPECT_EQ(reqs[0].json(), (Json{{"command", {"ls", "-la", "/workspace"}}}));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
}

TEST(ExecSession, PlainModeSendsEveryByteAsAFrameAndEndsWithTheInput) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok en/+");
  // Carries what the peer read from the handler to the test. get() below blocks until the handler
  // has set it.
  std::promise<std::vector<WsPeer::Message>> got;
  platform.websocket(WS_PATH, [&](WsPeer& peer) {
    std::vector<WsPeer::Message> messages;
    // The three bytes of "ls\n" are expected as three messages, one byte each.
    for (int i = 0; i < 3; ++i)
      if (auto m = peer.read()) messages.push_back(*m);
    // The length is given because the text holds a NUL: 13 visible and control bytes, the written
    // \0 and the literal's own terminator make 15. Without it the string would stop at the first
    // NUL.
    peer.write_binary(std::string("out\r\n\x1b[1mbold\0", 15));
    peer.write_text("more");
    // Set before drain, which returns only when the client has gone.
    got.set_value(messages);
    drain(peer);
  });
  KivProcess kiv(home, {"exec", "a"});
  kiv.write_stdin("ls\n");
  // The end of input ends the session, so standard input stays open until the peer's last text has
  // been shown.
  ASSERT_TRUE(kiv.wait_for_output("more"));
  kiv.close_stdin();
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  // Bytes of binary and text frames come out unchanged and in order, NULs included. The last
  // newline is kiv's own.
  EXPECT_EQ(r.out, connecting("a") + std::string("out\r\n\x1b[1mbold\0", 15) + "more\n");
  EXPECT_EQ(r.err, "");
  const auto messages = got.get_future().get();
  ASSERT_EQ(messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(messages[i].binary);
    EXPECT_EQ(messages[i].data, std::string(1, "ls\n"[i]));
  }

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].websocket);
  // The token is form-encoded: in "tok en/+" the space becomes +, the slash %2F and the plus %2B.
  EXPECT_EQ(reqs[0].target, WS_PATH + "?t=tok+en%2F%2B&" + SHELL);
  // Exactly the handshake's headers: the token travels in the query only.
  std::vector<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
  // The comparison covers order as well as names, so an added Authorization header would fail it.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}));
  EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(platform.port()));
}

TEST(ExecSession, PingsAreAnsweredAndACloseFrameEndsTheSession) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  std::promise<std::vector<std::string>> pongs;
  platform.websocket(WS_PATH, [&](WsPeer& peer) {
    peer.ping("hb-1");
    peer.write_text("ready ");
    // One typed byte makes one message, so a single read is enough to get the "x".
    auto m = peer.read();  // the pong arrives on the way to the next message
    pongs.set_value(peer.pongs());
    peer.write_text(m ? "got " + m->data : "nothing");
    // An orderly close from the platform ends the session with status 0 although kiv's input is
    // still open.
    peer.close(1000, "bye");
  });
  KivProcess kiv(home, {"exec", "-it", "-n", "team", "a", "--", "ls", "-la", "é"});
  ASSERT_TRUE(kiv.wait_for_output("ready"));
  kiv.write_stdin("x");
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, connecting("a") + "ready got x\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pongs.get_future().get(), std::vector<std::string>{"hb-1"});
  EXPECT_EQ(platform.requests()[0].target,
            WS_PATH + "?t=test-token&command=%5B%22ls%22%2C+%22-la%22%2C+%22%5Cu00e9%22%5D&namespace=team");
}

TEST(ExecSession, ALostConnectionIsSaidAndFailsWhileCtrlCEndsQuietly) {
  // Both rounds show the same output, and only the way out differs: a connection dropped without a
  // close frame, or an interrupt from the user.
  for (const bool drop : {true, false}) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.websocket(WS_PATH, [&](WsPeer& peer) {
      peer.write_text("ready");
      if (drop) {
        peer.drop();
      } else {
        drain(peer);
      }
    });
    KivProcess kiv(home, {"exec", "a"});
    // Makes sure the session is open before it is ended, so the signal cannot hit kiv while it is
    // still connecting.
    ASSERT_TRUE(kiv.wait_for_output("ready"));
    if (!drop) kiv.send_signal(SIGINT);  // plain mode: Ctrl-C ends the wait
    const auto r = kiv.wait();
    EXPECT_EQ(r.status, drop ? 1 : 0) << r;
    EXPECT_EQ(r.out, connecting("a") + "ready\n");
    // The loss goes to standard error, so the session's own output is the same in both rounds.
    EXPECT_EQ(r.err, drop ? RED + "Connection to agent lost: the platform closed the connection" + RESET + "\n" : "");
  }
}

TEST(ExecSession, ClaudeRunsClaudeCodeInTheContainer) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.websocket(WS_PATH, [&](WsPeer& peer) { drain(peer); });
  const auto r = run_kiv(home, {"claude", "a", "-n", "n1"});  // standard input ends at once
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, connecting("a") + "\n");
  // The command is fixed by kiv claude, so the words after it are only the agent and the options.
  EXPECT_EQ(platform.requests()[0].target,
            WS_PATH + "?t=test-token&command=%5B%22claude%22%2C+%22--dangerously-skip-permissions%22%5D&namespace=n1");
}

TEST(ExecSession, FailuresToConnectAreOneRedLineWithoutTheToken) {
  const std::string token = "sekrit-token";
  // trust says whether kiv is given the test CA's file. message_start is only the beginning of the
  // error, since the rest may vary.
  struct Case {
    std::string what;
    Tls tls;
    bool trust;
    std::string message_start;
  };
  // With an unknown CA or a wrong host name the CA file is given, so the certificate itself must
  // cause the failure. The last case turns this round: a good certificate, but no CA file.
  const Case cases[] = {
      {"refused upgrade", Tls::None, false, "WebSocket upgrade failed: HTTP/1.1 403 Forbidden"},
      {"unknown CA", Tls::Untrusted, true, "TLS handshake with localhost:"},
      {"wrong host name", Tls::WrongHost, true, "TLS handshake with localhost:"},
      {"no trust anchor for the test CA", Tls::Trusted, false, "TLS handshake with localhost:"},
  };
  for (const auto& c : cases) {
    FakePlatform platform(c.tls);
    KivHome home;
    home.login(platform, token);
    if (c.tls == Tls::None) {
      platform.error("GET", WS_PATH, 403, Json("no exec for you"));
    } else {
      // A session must not open after a failed handshake. If one does, the handler itself fails
      // the test.
      platform.websocket(WS_PATH, [](WsPeer&) { ADD_FAILURE() << "no session expected"; });
    }
    RunOptions o;
    if (c.trust) o.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}};
    const auto r = run_kiv(home, {"exec", "a"}, o);
    EXPECT_EQ(r.status, 1) << c.what << r;
    EXPECT_EQ(r.out, connecting("a")) << c.what;
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that it
    // begins with this message.
    EXPECT_EQ(r.err.rfind(RED + "Error: " + c.message_start, 0), 0u) << c.what << r;
    // The first newline is also the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << r;
    // The token is part of the request's query, so an error that quoted the target would show it.
    EXPECT_EQ((r.out + r.err).find(token), std::string::npos) << c.what;
    if (c.tls != Tls::None) EXPECT_NE(r.err.find("certificate"), std::string::npos) << r;
  }

  // The port of a platform that is destroyed at the end of the block: nothing listens there any
  // more, and the connection is refused.
  unsigned short closed_port;
  {
    FakePlatform gone;
    closed_port = gone.port();
  }
  KivHome home;
  home.login("http://127.0.0.1:" + std::to_string(closed_port), token);
  const auto r = run_kiv(home, {"exec", "a"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Error: cannot connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused" +
                       RESET + "\n");
}

TEST(ExecSession, WssWithTheTestCaCarriesLargeFramesBothWays) {
  FakePlatform platform(Tls::Trusted);
  KivHome home;
  home.login(platform);
  // 200000 bytes do not fit the 16-bit length of a WebSocket frame, which ends at 65535, so the
  // 64-bit form is needed. The data is also larger than one TLS record.
  const std::string big(200000, 'w');
  std::promise<std::string> typed;
  platform.websocket(WS_PATH, [&](WsPeer& peer) {
    peer.write_binary(big);
    // Marks the end of the large frame, so the test knows when all of it has been printed.
    peer.write_text("|end");
    std::string all;
    while (auto m = peer.read()) all += m->data;
    // Set only after the client has gone, so the test asks for it after kiv.wait().
    typed.set_value(all);
  });
  KivProcess kiv(home, {"exec", "a"}, {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
  kiv.write_stdin("echo hi\n");
  ASSERT_TRUE(kiv.wait_for_output("|end"));
  kiv.close_stdin();
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, connecting("a") + big + "|end\n");
  // The input comes as small frames, and joined they must give the typed text without loss or
  // change of order.
  EXPECT_EQ(typed.get_future().get(), "echo hi\n");
  EXPECT_EQ(platform.requests()[0].header("Host"), "localhost:" + std::to_string(platform.port()));
}

// ── Through a real CONNECT proxy ─────────────────────────────────────────

const char* SQUID = "/usr/sbin/squid";
// A name no resolver of this machine knows: only the proxy's own hosts file.
const std::string PROXY_ONLY_HOST = "kiv-platform.test";

// Binds to port 0, which lets the system pick a free port, and reads the choice back. The port is
// held only until the socket is closed, so it should be used soon.
unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname takes the size of the buffer here and writes back the size of the address.
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Tries a real connection and closes it again, so a true result means that something is listening
// at this moment.
bool accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// squid on the loopback, with a small configuration of the test's own: only
// local clients, no cache, and a hosts file that maps PROXY_ONLY_HOST to the
// loopback. Stopped with the test.
class Squid {
 public:
  Squid() : dir_("kiv-squid-") {
    // squid started by root works as its own user: it writes its logs here.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    // The port is needed before the configuration is written, because squid reads it from there.
    port_ = free_port();
    // This file replaces the system's for squid: the loopback name is kept.
    std::ofstream(dir_ / "hosts") << "127.0.0.1 " << PROXY_ONLY_HOST << " localhost\n";
    // The stream is a temporary: it is flushed and closed at the end of the statement, before
    // squid starts. The access rules are tried in order, so the allow line must stand before "deny
    // all". A shutdown lifetime of 0 lets squid stop without waiting for open connections.
    std::ofstream(dir_ / "squid.conf") << "http_port 127.0.0.1:" << port_ << "\n"
                                       << "http_access allow localhost\n"
                                       << "http_access deny all\n"
                                       << "hosts_file " << (dir_ / "hosts").string() << "\n"
                                       << "pid_filename none\n"
                                       << "cache deny all\n"
                                       << "pinger_enable off\n"
                                       << "cache_log " << (dir_ / "cache.log").string() << "\n"
                                       << "access_log stdio:" << (dir_ / "access.log").string() << "\n"
                                       << "coredump_dir " << dir_.path().string() << "\n"
                                       << "shutdown_lifetime 0 seconds\n";
    // With -N squid stays in the foreground, so the process held here is squid itself and not a
    // parent that exits at once.
    process_ = std::make_unique<Process>(SQUID, std::vector<std::string>{"-N", "-f", (dir_ / "squid.conf").string()},
                                         RunOptions{.timeout = std::chrono::minutes(5)});
    // Waits up to 600 times 50 ms, 30 seconds, for the port. If it never opens the constructor
    // still returns, so a test must check up() first.
    for (int i = 0; i < 600 && !accepts(port_); ++i) std::this_thread::sleep_for(milliseconds(50));
  }
  // Squid goes before the directory that holds its configuration and logs.
  ~Squid() { process_.reset(); }
  bool up() const { return accepts(port_); }
  // Also the value for HTTPS_PROXY: kiv talks plain HTTP to the proxy, and TLS runs inside the
  // tunnel.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The access log, once it holds `text` (squid writes it as each request ends).
  std::string access_log_with(const std::string& text) const {
    std::string log;
    // Reads the whole file again every 50 ms, for about 10 seconds. If the text never comes, the
    // log is returned as it is, so the caller has to search it once more.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(dir_ / "access.log");
      log.assign(std::istreambuf_iterator<char>(in), {});
      if (log.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return log;
  }

 private:
  // Declared before process_, so the directory is also the last of the two to be destroyed.
  TempDir dir_;
  unsigned short port_ = 0;
  std::unique_ptr<Process> process_;
};

TEST(ExecProxy, SessionsGoThroughTheProxyTheEnvironmentNames) {
  if (::access(SQUID, X_OK) != 0) GTEST_SKIP() << "squid is not installed";
  Squid squid;
  ASSERT_TRUE(squid.up()) << "squid did not start";
  // reaches says whether the session should get to the platform. The two last cases show that the
  // name cannot be found without the proxy, so the first two cannot pass by a direct connection.
  const struct {
    std::string what;
    Env env;
    bool reaches;
  } cases[] = {
      {"http_proxy", {{"http_proxy", squid.url()}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", squid.url()}}, true},
      {"NO_PROXY names the host", {{"http_proxy", squid.url()}, {"NO_PROXY", PROXY_ONLY_HOST}}, false},
      {"no proxy", {}, false},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    KivHome home;
    home.login("http://" + PROXY_ONLY_HOST + ":" + std::to_string(platform.port()));
    // The route is set up only where a request is expected.
    if (c.reaches) {
      platform.websocket(WS_PATH, [&](WsPeer& peer) {
        peer.write_text("via the proxy");
        drain(peer);
      });
    }
    KivProcess kiv(home, {"exec", "a"}, {.env = c.env});
    if (c.reaches) {
      ASSERT_TRUE(kiv.wait_for_output("via the proxy")) << c.what;
      kiv.close_stdin();
    }
    const auto r = kiv.wait();
    if (c.reaches) {
      EXPECT_EQ(r.status, 0) << c.what << r;
      EXPECT_EQ(r.out, connecting("a") + "via the proxy\n") << c.what;
      ASSERT_EQ(platform.requests().size(), 1u) << c.what;
      // The Host header names the platform and not the proxy.
      EXPECT_EQ(platform.requests()[0].header("Host"), PROXY_ONLY_HOST + ":" + std::to_string(platform.port()));
    } else {
      // Without the proxy the name cannot be found.
      EXPECT_EQ(r.status, 1) << c.what << r;
      EXPECT_EQ(r.err.rfind(RED + "Error: cannot connect to " + PROXY_ONLY_HOST + ":", 0), 0u) << c.what << r;
      EXPECT_TRUE(platform.requests().empty()) << c.what;
    }
  }
}

TEST(ExecProxy, WssTunnelsThroughHttpsProxyWithTheSameTrust) {
  if (::access(SQUID, X_OK) != 0) GTEST_SKIP() << "squid is not installed";
  Squid squid;
  ASSERT_TRUE(squid.up()) << "squid did not start";
  // Both rounds use the same platform and the same proxy. Only the CA file given to kiv differs.
  for (const bool trusted : {true, false}) {
    FakePlatform platform(Tls::Trusted);
    KivHome home;
    home.login(platform);
    if (trusted) {
      platform.websocket(WS_PATH, [&](WsPeer& peer) {
        peer.write_text("tls via the proxy");
        drain(peer);
      });
    }
    Env env = {{"HTTPS_PROXY", squid.url()}};
    if (trusted) env.push_back({"SSL_CERT_FILE", FakePlatform::ca_file()});
    // Input stays open until the platform's text is shown: its end would
    // end the session first.
    KivProcess kiv(home, {"exec", "a"}, {.env = env});
    if (trusted) {
      ASSERT_TRUE(kiv.wait_for_output("tls via the proxy"));
      kiv.close_stdin();
    }
    // squid logs a tunnel when it ends, so kiv has to finish before the log is searched.
    const auto r = kiv.wait();
    const std::string connect = "CONNECT localhost:" + std::to_string(platform.port());
    // The CONNECT line is there in both rounds: in the untrusted one the tunnel opens first, and
    // the handshake fails inside it.
    EXPECT_NE(squid.access_log_with(connect).find(connect), std::string::npos) << trusted;
    if (trusted) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, connecting("a") + "tls via the proxy\n");
    } else {
      // The tunnel changes nothing in what is trusted.
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err.rfind(RED + "Error: TLS handshake with localhost:", 0), 0u) << r;
    }
  }
}

// ── Raw mode on a pseudo-terminal ────────────────────────────────────────

// The direct children of a process.
std::vector<pid_t> children_of(pid_t pid) {
  // Linux lists here, separated by spaces, the children started by the process's main thread. If
  // the file cannot be read, the result is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // The terminal ends lines with a carriage return and a newline. The returns are taken out so
  // that lines compare equal to plain text.
  std::istringstream in(without_cr(text));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The order matters: the test sends a signal for Sigint and everything after it, so an ending
// without a signal belongs before Sigint.
enum class Ending { PlatformCloses, ConnectionLost, Sigint, Sigterm, Sighup, Sigquit };

TEST(ExecRawMode, KeysTravelAsBytesAndTheTerminalComesBackOnEveryWayOut) {
  // For a child ended by a signal the shell reports 128 plus its number: 143 for SIGTERM (15), 129
  // for SIGHUP (1) and 131 for SIGQUIT (3). SIGINT is the exception: kiv ends the session and
  // returns 0.
  const struct {
    Ending ending;
    std::string status;
    std::string err;  // the shell's word for a child ended by a signal
  } cases[] = {
      {Ending::PlatformCloses, "kiv=0", ""},
      {Ending::ConnectionLost, "kiv=1", RED + "Connection to agent lost: the platform closed the connection" + RESET + "\n"},
      {Ending::Sigint, "kiv=0", ""},  // an interrupt sent from elsewhere: Ctrl-C itself is a byte
      {Ending::Sigterm, "kiv=143", "Terminated\n"},
      {Ending::Sighup, "kiv=129", "Hangup\n"},
      {Ending::Sigquit, "kiv=131", "Quit\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    std::promise<std::string> typed;
    platform.websocket(WS_PATH, [&](WsPeer& peer) {
      // A full-screen program that turns on bracketed paste and mouse
      // reporting and hides the cursor, and never turns them off.
      peer.write_text("\x1b[?2004h\x1b[?1000hready\x1b[?25l\r\n");
      std::string all;
      // Collects the six bytes the test types, in however many messages they come, and gives up if
      // the connection ends first.
      while (all.size() < 6)
        if (auto m = peer.read())
          all += m->data;
        else
          break;
      typed.set_value(all);
      // Tells the test that the keys have arrived. The codes that turn the modes off must follow
      // this text directly, in the reverse order of turning on: cursor, mouse, bracketed paste.
      peer.write_text("seen\r\n");
      if (c.ending == Ending::PlatformCloses)
        peer.close(1000, "");
      else if (c.ending == Ending::ConnectionLost)
        peer.drop();
      else
        drain(peer);
    });
    // The shell prints the terminal's settings before and after kiv, on the same pseudo-terminal.
    // ulimit -c 0 prevents a core dump on SIGQUIT. The last stty also gives the shell a status of
    // 0, whatever kiv returned, and keeps kiv a child of the shell.
    Process sh("/bin/sh", {"-c", "ulimit -c 0; stty -g; \"$KIV\" exec a; echo \"kiv=$?\"; stty -g"},
               {.env = {{"HOME", home.path().string()}, {"KIV", kiv_binary()}}, .pty = true});
    ASSERT_TRUE(sh.wait_for_output("ready"));
    // Ctrl-C, Ctrl-Z and a carriage return go to the container as they are.
    sh.write_stdin("zq\x03\x1a\r!");
    // Blocks until the peer has all six bytes. Outside raw mode the terminal would turn \x03 and
    // \x1a into signals and the carriage return into a newline.
    EXPECT_EQ(typed.get_future().get(), "zq\x03\x1a\r!");
    ASSERT_TRUE(sh.wait_for_output("seen"));
    if (c.ending >= Ending::Sigint) {
      // The signal must reach kiv and not the shell, which still has to print the status and the
      // settings.
      const auto kids = children_of(sh.pid());
      ASSERT_EQ(kids.size(), 1u);
      ::kill(kids[0], c.ending == Ending::Sigint    ? SIGINT
                      : c.ending == Ending::Sigterm ? SIGTERM
                      : c.ending == Ending::Sighup  ? SIGHUP
                                                    : SIGQUIT);
    }
    const auto r = sh.wait();
    ASSERT_EQ(r.status, 0) << r;
    const auto lines = lines_of(r.out);
    // At least the settings, the status line and the settings again. Checked first, because
    // front() and back() need a line to exist.
    ASSERT_GE(lines.size(), 3u) << r;
    EXPECT_EQ(lines.front(), lines.back()) << "terminal settings before and after differ\n" << r;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.status), lines.end()) << r;
    // The typed keys would show up in the output if the terminal still echoed them.
    EXPECT_EQ(r.out.find("zq"), std::string::npos) << "echoed\n" << r;  // no echo in raw mode
    // The modes the remote side left on are turned off once it has gone.
    EXPECT_NE(r.out.find("seen\r\n\x1b[?25h\x1b[?1000l\x1b[?2004l"), std::string::npos) << r;
    // Standard error is kept apart from the terminal's output, so it holds just kiv's message or
    // the shell's word for the signal.
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace kivtest
