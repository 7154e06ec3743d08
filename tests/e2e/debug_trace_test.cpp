// KIV_DEBUG=api: one line per request and one per answer on standard error,
// for ordinary calls, failing ones, streams and WebSocket upgrades, with no
// secret in them; without the variable, everything as it was.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

const std::string TOKEN = "SEKRET-tok-9f3a";
const std::string TRACE = "kiv api: ";

// Standard error split into the trace's lines and everything else.
struct Split {
  std::vector<std::string> trace;
  std::string rest;
};

Split split(const std::string& err) {
  Split s;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(TRACE, 0) == 0) {
      s.trace.push_back(line.substr(TRACE.size()));
    } else {
      s.rest += line + (in.eof() ? "" : "\n");
    }
  }
  return s;
}

// The answer lines carry times that vary: "in 12 ms" becomes "in N ms".
std::string without_times(const std::string& line) {
  return std::regex_replace(line, std::regex(R"((in|after) \d+ ms)"), "$1 N ms");
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;  // the trace, "{url}" for the platform's address
};

TEST(DebugApi, EachCallIsTracedWithoutItsSecretsAndOnlyWhenAsked) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, TOKEN);
  platform.json("GET", "/agents/a/logs?tail=50&follow=false", {{"logs", "one line"}});
  platform.error("GET", "/agents/gone/logs?tail=50&follow=false", 404, Json("agent 'gone' not found"));
  platform.stream("GET", "/agents/a/logs?tail=50&follow=true", {{"first\n"}, {"second\n", milliseconds{20}}},
                  StreamEnd::Finish, "text/plain");
  platform.websocket("/agents/a/exec/ws", [](WsPeer& peer) {
    while (peer.read()) {
    }
  });
  const Case cases[] = {
      {"a call",
       {"logs", "a", "--no-follow"},
       0,
       {"> GET {url}/agents/a/logs?tail=50&follow=false (request body, 0 bytes)",
        "< 200 OK for GET {url}/agents/a/logs?tail=50&follow=false in N ms (answer body, 19 bytes)"}},
      {"a failing call",
       {"logs", "gone", "--no-follow"},
       1,
       {"> GET {url}/agents/gone/logs?tail=50&follow=false (request body, 0 bytes)",
        "< 404 Not Found for GET {url}/agents/gone/logs?tail=50&follow=false in N ms (answer body, 35 bytes)"}},
      {"a stream",
       {"logs", "a"},
       0,
       {"> GET {url}/agents/a/logs?tail=50&follow=true (request body, 0 bytes)",
        "< 200 OK for GET {url}/agents/a/logs?tail=50&follow=true in N ms (answer body, 13 bytes)"}},
      {"a WebSocket session",
       {"exec", "a"},
       0,
       {"> GET ws{url:4}/agents/a/exec/ws?t=***&command=%5B%22%2Fbin%2Fsh%22%5D (WebSocket upgrade, N bytes)",
        "< 101 Switching Protocols for GET ws{url:4}/agents/a/exec/ws?t=***&command=%5B%22%2Fbin%2Fsh%22%5D in N "
        "ms (answer head, N bytes)"}},
  };
  const std::string url = platform.url();
  for (const Case& c : cases) {
    const auto plain = run_kiv(home, c.args);
    ASSERT_EQ(plain.status, c.status) << c.name << plain;
    EXPECT_EQ(plain.err.find(TRACE), std::string::npos) << c.name << plain;
    // Other words of the variable ask for nothing.
    const auto other = run_kiv(home, c.args, {.env = {{"KIV_DEBUG", "1,http"}}});
    EXPECT_EQ(other.err, plain.err) << c.name;
    EXPECT_EQ(other.out, plain.out) << c.name;

    const auto traced = run_kiv(home, c.args, {.env = {{"KIV_DEBUG", "api"}}});
    ASSERT_EQ(traced.status, c.status) << c.name << traced;
    EXPECT_EQ(traced.out, plain.out) << c.name;
    EXPECT_EQ(traced.err.find(TOKEN), std::string::npos) << c.name << traced;
    const Split s = split(traced.err);
    EXPECT_EQ(s.rest, plain.err) << c.name;
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{url:4}", url.substr(4)}, {"{url}", url}}) {
        for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark)) line.replace(at, mark.size(), value);
      }
      expected.push_back(line);
    }
    std::vector<std::string> shown;
    for (const std::string& line : s.trace) {
      shown.push_back(std::regex_replace(without_times(line), std::regex(R"((upgrade|head), \d+ bytes)"), "$1, N bytes"));
    }
    EXPECT_EQ(shown, expected) << c.name << traced;
  }
}

TEST(DebugApi, NoAnswerProxyCredentialsAndThePlatformsTextStaySafe) {
  // A proxy that wants credentials in its address: they never show.
  FakePlatform proxy;
  proxy.json("GET", "http://platform.invalid/agents/a/logs?tail=50&follow=false", {{"logs", "x"}});
  KivHome home;
  home.login("http://platform.invalid", TOKEN);
  const std::string proxy_url = "http://ops:hunter22@" + proxy.url().substr(7);
  auto r = run_kiv(home, {"logs", "a", "--no-follow"}, {.env = {{"KIV_DEBUG", "api"}, {"http_proxy", proxy_url}}});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(split(r.err).trace.at(0), "> GET http://platform.invalid/agents/a/logs?tail=50&follow=false via http://***@" +
                                          proxy.url().substr(7) + " (request body, 0 bytes)");
  EXPECT_EQ(r.err.find("hunter22"), std::string::npos) << r;
  EXPECT_EQ(r.err.find(TOKEN), std::string::npos) << r;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].has_header("Proxy-Authorization"));

  // A reason phrase that would set the window title shows as text.
  FakePlatform platform;
  home.login(platform, TOKEN);
  platform.handler("GET", "/agents/a/logs", [](const Request&) {
    Response res = Response::json({{"detail", "no"}}, 418);
    res.reason = "Teapot\x1b]0;owned\x07";
    return res;
  });
  r = run_kiv(home, {"logs", "a", "--no-follow"}, {.env = {{"KIV_DEBUG", "api"}}});
  EXPECT_EQ(r.status, 1) << r;
  const Split s = split(r.err);
  ASSERT_EQ(s.trace.size(), 2u) << r;
  EXPECT_EQ(without_times(s.trace[1]), "< 418 Teapot\xEF\xBF\xBD]0;owned\xEF\xBF\xBD for GET " + platform.url() +
                                           "/agents/a/logs?tail=50&follow=false in N ms (answer body, 15 bytes)");
  EXPECT_EQ(r.err.find("\x1b]"), std::string::npos) << r;

  // Nothing listens: the request, then why no answer came.
  std::string gone_url;
  {
    FakePlatform gone;
    gone_url = gone.url();
  }
  home.login(gone_url, TOKEN);
  r = run_kiv(home, {"logs", "a", "--no-follow"}, {.env = {{"KIV_DEBUG", "api"}}});
  EXPECT_EQ(r.status, 1) << r;
  const Split g = split(r.err);
  ASSERT_EQ(g.trace.size(), 2u) << r;
  EXPECT_EQ(without_times(g.trace[1]).rfind("< no answer for GET " + gone_url + "/agents/a/logs?tail=50&follow=false after N ms: ", 0), 0u) << r;
}

}  // namespace
}  // namespace kivtest
