// kiv behind the programs a company network puts in front of a platform,
// started here on loopback: a CONNECT proxy (tinyproxy, squid) and nginx as a
// TLS, HTTP/2 and gzip front with a short read time-out. Every flow gives the
// platform's own answers, and every failure is seen.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/real_servers.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using namespace expected;
const std::string CUT = RED + "Error: the session's event stream ended before the session finished: ";

std::string session_header(const std::string& session, const std::string& agent) {
  return "Session " + BOLD + session + RESET + " created on Agent " + BOLD + agent + RESET +
         ".\n\nStreaming events (ctrl+c to stop):\n\n";
}
std::string logs_banner(const std::string& name) {
  return "Streaming logs for " + BOLD + name + RESET + " (ctrl+c to stop)...\n\n";
}
Json partial(const std::string& text) { return {{"type", "agent.message"}, {"partial", true}, {"content", text}}; }
const Json IDLE = {{"type", "session.status_idle"}};

class ThroughConnectProxy : public ::testing::TestWithParam<ConnectProxy::Kind> {};

// The proxy's "200 Connection established" must never stand in for the
// platform's answer. A fresh process per run, several rounds: each run is a
// new tunnel, so an answer that depends on how the proxy's and the server's
// bytes fall into reads has had its chances to show.
TEST_P(ThroughConnectProxy, ErrorAnswersAreThePlatformsNotTheProxys) {
  KIV_REQUIRE_PROGRAM(ConnectProxy::program(GetParam()));
  FakePlatform platform(Tls::Trusted);
  platform.error("DELETE", "/agents/no-such-agent", 404, Json("Agent no-such-agent not found"));
  platform.error("GET", "/agents", 401, Json("Invalid token"));
  platform.error("GET", "/files/no-such-file/content", 404, Json("File not found"));
  ConnectProxy proxy(GetParam());
  KivHome home;
  home.login(platform, "wrong-token");
  const Env env = {{"HTTPS_PROXY", proxy.url()}, {"SSL_CERT_FILE", FakePlatform::ca_file()}};
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete", "agent", "no-such-agent"}, RED + "Error: Agent no-such-agent not found" + RESET + "\n"},
      {{"get", "agents"}, RED + "Error: Invalid token" + RESET + "\n"},
      {{"download", "no-such-file", "out.bin"}, RED + "Download failed: File not found" + RESET + "\n"},
  };
  constexpr int ROUNDS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& c : cases) {
      const auto r = run_kiv(home, c.args, {.env = env});
      EXPECT_EQ(r.status, 1) << c.args[0] << " round " << round << "\n" << r;
      EXPECT_EQ(r.err, c.err) << c.args[0] << " round " << round;
      EXPECT_EQ(r.out.find("✓"), std::string::npos) << r;
    }
  }
  EXPECT_FALSE(fs::exists(home.path() / "out.bin"));
  EXPECT_EQ(platform.requests().size(), ROUNDS * std::size(cases));
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();  // they did go through it
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughConnectProxy,
                         ::testing::Values(ConnectProxy::Kind::Tinyproxy, ConnectProxy::Kind::Squid),
                         [](const auto& info) { return std::string(ConnectProxy::program(info.param)); });

TEST(ProxyDown, IsNamedWithoutItsPasswordAndWithoutTheLoginHint) {
  const unsigned short closed = free_port();
  KivHome home;
  home.login("https://platform.invalid");
  const std::string shown = "http://127.0.0.1:" + std::to_string(closed);
  for (const std::string& proxy : {shown, "http://ops:s3cret@127.0.0.1:" + std::to_string(closed)}) {
    const auto r = run_kiv(home, {"get", "agents"}, {.env = {{"HTTPS_PROXY", proxy}}});
    EXPECT_EQ(r.status, 1) << r;
    const std::string prefix =
        RED + "Cannot reach Kiv server at https://platform.invalid: cannot reach the proxy " + shown + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line, no hint to log in again\n" << r;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r;

    // A WebSocket session takes the same proxy and names it the same way.
    const auto ws = run_kiv(home, {"exec", "-it", "digest"}, {.env = {{"HTTPS_PROXY", proxy}}});
    EXPECT_EQ(ws.status, 1) << ws;
    EXPECT_EQ(ws.err.rfind(RED + "Error: cannot reach the proxy " + shown + ": ", 0), 0u) << ws;
    EXPECT_EQ(ws.err.find("s3cret"), std::string::npos) << ws;
  }
}

struct Front {
  bool http2;
  const char* name;
};
const Front FRONTS[] = {{false, "HTTP/1.1"}, {true, "HTTP/2"}};

// nginx gives up on a silent upstream after its read time-out and ends the
// answer: whatever shape that end takes on each protocol, the session did not
// finish, and the command says so.
TEST(BehindNginx, AStreamCutByTheProxysReadTimeoutIsAFailure) {
  KIV_REQUIRE_PROGRAM("nginx");
  for (const Front& f : FRONTS) {
    FakePlatform platform;
    platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
    platform.sse("/agents/s1/stream", {sse_data(partial("Working"))}, StreamEnd::HoldOpen);
    Nginx nginx(platform.url(), {.http2 = f.http2, .prefix = "/kiv", .read_timeout_seconds = 1});
    KivHome home;
    home.login(nginx.url());
    const auto r = run_kiv(home, {"run", "t", "--agent", "a"}, {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
    EXPECT_EQ(r.status, 1) << f.name << "\n" << r << nginx.log();
    EXPECT_EQ(r.out, session_header("s1", "a") + "Working\n") << f.name;
    EXPECT_EQ(r.err.rfind(CUT, 0), 0u) << f.name << "\n" << r;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << f.name << "\n" << r;
  }
}

// A followed log has no last event: a clean end is its normal end, and a
// transfer broken on the way (here the platform resets its connection to
// nginx) is a failure on either protocol.
TEST(BehindNginx, AFollowedLogEndsCleanlyOrFailsAsTheTransferDid) {
  KIV_REQUIRE_PROGRAM("nginx");
  for (const Front& f : FRONTS) {
    for (const StreamEnd end : {StreamEnd::Finish, StreamEnd::Reset}) {
      FakePlatform platform;
      platform.stream("GET", "/agents/a/logs?tail=50&follow=true", {{"l1\n"}, {"l2\n", milliseconds{20}}}, end,
                      "text/plain");
      Nginx nginx(platform.url(), {.http2 = f.http2, .gzip = true});
      KivHome home;
      home.login(nginx.url());
      const auto r = run_kiv(home, {"logs", "a"}, {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
      const std::string what = std::string(f.name) + (end == StreamEnd::Reset ? " reset" : " clean end");
      EXPECT_EQ(r.out, logs_banner("a") + "l1\nl2\n") << what << "\n" << r;
      if (end == StreamEnd::Finish) {
        EXPECT_EQ(r.status, 0) << what << "\n" << r;
        EXPECT_EQ(r.err, "") << what;
      } else {
        EXPECT_EQ(r.status, 1) << what << "\n" << r << nginx.log();
        EXPECT_EQ(r.err.rfind(RED + "Error: log stream failed: ", 0), 0u) << what << "\n" << r;
      }
    }
  }
}

TEST(BehindNginx, ListsComeCompressedAndEventStreamsStayLive) {
  KIV_REQUIRE_PROGRAM("nginx");
  FakePlatform platform;
  Json sessions = Json::array();
  for (int i = 0; i < 150; ++i) {
    sessions.push_back({{"name", "session-" + std::to_string(i)}, {"agent", "digest"}, {"phase", "Succeeded"}});
  }
  platform.json("GET", "/sessions", sessions);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  // The stream holds its last event back until the first one has reached the
  // user's terminal: an answer compressed or buffered on the way never gets there.
  std::atomic<bool> shown{false}, done{false};
  platform.handler("GET", "/agents/s1/stream", [&](const Request&) {
    Response r = Response::stream({sse_data(partial("Hel"))});
    r.source = [&]() -> std::optional<std::string> {
      if (done) return std::nullopt;
      if (!shown) {
        std::this_thread::sleep_for(milliseconds{20});
        return std::string();
      }
      done = true;
      return sse_data(IDLE).bytes;
    };
    return r;
  });
  Nginx nginx(platform.url(), {.http2 = true, .gzip = true});
  KivHome home;
  home.login(nginx.url());
  const Env env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}};

  const auto list = run_kiv(home, {"get", "sessions"}, {.env = env});
  ASSERT_EQ(list.status, 0) << list;
  EXPECT_NE(list.out.find("session-149"), std::string::npos) << list;
  const auto asked = platform.requests("/sessions");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
  EXPECT_EQ(asked[0].header("User-Agent"), "kiv/0.2.0");
  const std::string log = read_file(nginx.dir() / "access.log");
  const std::size_t line = log.find("GET /sessions 200");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.substr(line, log.find('\n', line) - line).find("gzip=-"), std::string::npos)
      << "the list was sent uncompressed\n" << log;

  KivProcess run(home, {"run", "t", "--agent", "a"}, {.env = env});
  const auto arrived = run.wait_for_output("Hel");
  shown = true;
  ASSERT_TRUE(arrived);
  const auto r = run.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, session_header("s1", "a") + "Hel\n\n" + GREEN + "  ✓ Session complete" + RESET + "\n");
  EXPECT_FALSE(platform.requests("/agents/s1/stream")[0].has_header("Accept-Encoding"));
}

TEST(BehindHaproxy, AListAndAnErrorComeThroughAsTheyLeftThePlatform) {
  KIV_REQUIRE_PROGRAM("haproxy");
  FakePlatform platform;
  platform.json("GET", "/agents", Json::array({{{"name", "digest"}}}));
  platform.error("DELETE", "/agents/ghost", 404, Json("Agent ghost not found"));
  Haproxy haproxy(platform.url());
  KivHome home;
  home.login(haproxy.url());
  auto r = run_kiv(home, {"get", "agents"});
  EXPECT_EQ(r.status, 0) << r << haproxy.log();
  EXPECT_NE(r.out.find("digest"), std::string::npos) << r;
  r = run_kiv(home, {"delete", "agent", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Error: Agent ghost not found" + RESET + "\n");
}

}  // namespace
}  // namespace kivtest
