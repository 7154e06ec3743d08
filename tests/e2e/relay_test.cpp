// `kiv relay` between a relay on the fake platform and a browser: Debian's
// headless Chromium where it can start, and a stand-in Chrome (a second fake
// platform serving the discovery endpoints and DevTools WebSockets) for the
// cases a real browser cannot be made to show on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/chromium.hpp"
#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

using namespace expected;
const std::string BRIDGE = "/kiv/cdp-relay/bridge";

std::string banner(int port, const std::string& url) {
  return "Chrome CDP  : http://localhost:" + std::to_string(port) + "\nAgent       : browser  (" + url +
         ")\nConnecting...\n";
}
const std::string CONNECTED = GREEN + "Connected." + RESET + " Waiting for agent to request Chrome...\n\n";
const std::string RECONNECTED = GREEN + "Reconnected." + RESET + " Waiting for agent to request Chrome...\n\n";

std::string opened(const std::string& id8, const std::string& path) {
  return "  " + GREEN + "[+]" + RESET + " session " + id8 + " \u2192 Chrome " + path + "\n";
}
std::string closed(const std::string& id8) { return "  " + DIM + "[-]" + RESET + " session " + id8 + " closed\n"; }

// The next JSON message from the bridge; null once it has gone.
Json next_message(WsPeer& peer) {
  while (auto m = peer.read())
    if (!m->data.empty()) return Json::parse(m->data);
  return nullptr;
}

// The next message of this type; others on the way are skipped.
Json next_of(WsPeer& peer, const std::string& type) {
  for (Json m = next_message(peer); !m.is_null(); m = next_message(peer))
    if (m.value("type", "") == type) return m;
  return nullptr;
}

void send(WsPeer& peer, const Json& message) { peer.write_text(message.dump()); }

void drain(WsPeer& peer) {
  while (peer.read()) {
  }
}

// A platform whose agent "browser" has its relay on `relay_url`.
struct Relay {
  explicit Relay(const std::optional<std::string>& relay_url = std::nullopt) {
    home.login(platform);
    platform.json("GET", "/agents/browser",
                  {{"name", "browser"}, {"url", relay_url ? *relay_url : platform.url() + "/"}});
  }
  std::string url() const { return platform.url() + "/"; }
  FakePlatform platform;
  KivHome home;
};

// ── Against headless Chromium ────────────────────────────────────────────

TEST(RelayChromium, EvaluatesOnePlusOneInAPageThroughTheBridge) {
  Chromium chromium;
  if (chromium.port() == 0) GTEST_SKIP() << chromium.why_not();

  Relay relay;
  std::promise<Json> answer;
  std::promise<Json> browser_answer;
  std::promise<bool> closed_back;
  const std::string id = "page-session-0001";
  const std::string browser_id = "browser-session-2";
  std::string page_path;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    // The first page may show up a moment after DevTools itself.
    for (int i = 0; i < 100 && page_path.empty(); ++i) {
      if (i) std::this_thread::sleep_for(milliseconds(100));
      send(peer, {{"type", "http_request"}, {"req_id", "list-" + std::to_string(i)}, {"path", "/json"}});
      const Json listing = next_of(peer, "http_response");
      for (const Json& target : listing["body"])
        if (target.value("type", "") == "page") {
          const std::string ws = target.value("webSocketDebuggerUrl", "");
          if (const auto at = ws.find("/devtools/"); at != std::string::npos) page_path = ws.substr(at);
          break;
        }
    }
    // The message follows the open at once: it waits in the bridge until
    // the DevTools connection is up.
    send(peer, {{"type", "cdp_open"}, {"session_id", id}, {"ws_path", page_path}});
    send(peer, {{"type", "cdp_message"},
                {"session_id", id},
                {"data", R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"}})"}});
    for (Json m = next_message(peer); !m.is_null(); m = next_message(peer)) {
      if (m.value("type", "") != "cdp_message" || m.value("session_id", "") != id) continue;
      const Json data = Json::parse(m.value("data", "{}"));
      if (data.value("id", 0) == 1) {
        answer.set_value(data);
        break;
      }
    }
    // A stale browser-wide target: the bridge finds the current one.
    send(peer, {{"type", "cdp_open"}, {"session_id", browser_id}, {"ws_path", "/devtools/browser/stale-0000"}});
    send(peer, {{"type", "cdp_message"}, {"session_id", browser_id}, {"data", R"({"id":2,"method":"Browser.getVersion"})"}});
    for (Json m = next_message(peer); !m.is_null(); m = next_message(peer)) {
      if (m.value("type", "") != "cdp_message" || m.value("session_id", "") != browser_id) continue;
      browser_answer.set_value(Json::parse(m.value("data", "{}")));
      break;
    }
    send(peer, {{"type", "cdp_close"}, {"session_id", id}});
    const Json back = next_of(peer, "cdp_close");
    closed_back.set_value(back.value("session_id", "") == id);
    drain(peer);
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", std::to_string(chromium.port())});
  auto got = answer.get_future();
  ASSERT_EQ(got.wait_for(seconds(60)), std::future_status::ready) << kiv.out();
  const Json evaluated = got.get();
  EXPECT_EQ(evaluated["result"]["result"]["value"], 2) << evaluated.dump();

  auto version = browser_answer.get_future();
  ASSERT_EQ(version.wait_for(seconds(60)), std::future_status::ready) << kiv.out();
  EXPECT_NE(version.get()["result"].value("product", "").find("Chrome"), std::string::npos);

  auto back = closed_back.get_future();
  ASSERT_EQ(back.wait_for(seconds(60)), std::future_status::ready) << kiv.out();
  EXPECT_TRUE(back.get());
  ASSERT_TRUE(kiv.wait_for_output(closed("page-ses")));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.find(banner(chromium.port(), relay.url()) + CONNECTED + opened("page-ses", page_path)), 0u) << r;
  EXPECT_NE(r.out.find("  " + GREEN + "[+]" + RESET + " session browser- \u2192 Chrome /devtools/browser/"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.out.find("stale-0000"), std::string::npos) << r;
  EXPECT_TRUE(r.out.ends_with(closed("page-ses") + "\nDisconnected.\n")) << r;
  EXPECT_EQ(r.err, "");
}

// ── Against a stand-in Chrome ────────────────────────────────────────────

// A stand-in Chrome whose old browser target is gone: /json/version names the
// current one, but only once release() is called, so that an open of the old
// target stays under way until the test lets it finish.
struct ChromeWithAStaleTarget {
  ChromeWithAStaleTarget() {
    chrome.error("GET", "/devtools/browser/stale", 404);
    chrome.handler("GET", "/json/version", [this](const Request&) {
      released.wait();
      return Response::json(
          {{"Browser", "Chrome/1"}, {"webSocketDebuggerUrl", "ws://localhost:" + port + "/devtools/browser/fresh"}});
    });
  }
  void release() { release_.set_value(); }

  FakePlatform chrome;
  const std::string port = std::to_string(chrome.port());

 private:
  std::promise<void> release_;
  std::shared_future<void> released = release_.get_future().share();
};

TEST(Relay, BuffersMessagesWhileOpeningAndFallsBackToTheCurrentBrowserTarget) {
  Relay relay;
  ChromeWithAStaleTarget stand_in;  // the open stays under way until the relay has sent three messages
  FakePlatform& chrome = stand_in.chrome;
  const std::string& port = stand_in.port;
  std::promise<std::vector<std::string>> chrome_got;
  chrome.websocket("/devtools/browser/fresh", [&](WsPeer& peer) {
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i)
      if (auto m = peer.read()) got.push_back(m->data);
    peer.write_text(R"({"id":4,"result":{}})");
    chrome_got.set_value(got);
    drain(peer);
  });

  const std::string id = "0123456789abcdef";
  std::promise<Json> reply;
  std::promise<Json> closed_back;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    send(peer, {{"type", "cdp_open"}, {"session_id", id}, {"ws_path", "/devtools/browser/stale"}});
    for (int i = 1; i <= 3; ++i)
      send(peer, {{"type", "cdp_message"}, {"session_id", id}, {"data", "m" + std::to_string(i)}});
    stand_in.release();
    send(peer, {{"type", "cdp_message"}, {"session_id", id}, {"data", "m4"}});
    reply.set_value(next_of(peer, "cdp_message"));
    send(peer, {{"type", "cdp_close"}, {"session_id", id}});
    closed_back.set_value(next_of(peer, "cdp_close"));
    drain(peer);
  });

  // A proxy for every host but the platform's: the local Chrome is still
  // reached directly, over HTTP and WebSocket alike, as no proxy could
  // reach the user's own loopback.
  RunOptions options;
  options.env = {{"http_proxy", "http://127.0.0.1:9"}, {"ALL_PROXY", "http://127.0.0.1:9"}, {"no_proxy", "127.0.0.1"}};
  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", port}, options);
  auto back = closed_back.get_future();
  ASSERT_EQ(back.wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  EXPECT_EQ(back.get(), (Json{{"type", "cdp_close"}, {"session_id", id}}));
  ASSERT_TRUE(kiv.wait_for_output(closed("01234567")));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner(chrome.port(), relay.url()) + CONNECTED + opened("01234567", "/devtools/browser/fresh") +
                       closed("01234567") + "\nDisconnected.\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(chrome_got.get_future().get(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  EXPECT_EQ(reply.get_future().get(),
            (Json{{"type", "cdp_message"}, {"session_id", id}, {"data", R"({"id":4,"result":{}})"}}));
  const auto reqs = chrome.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/devtools/browser/stale");
  EXPECT_EQ(reqs[1].target, "/json/version");
  EXPECT_EQ(reqs[2].target, "/devtools/browser/fresh");
  EXPECT_TRUE(reqs[2].websocket);
  EXPECT_EQ(reqs[2].header("Host"), "localhost:" + port);
  const auto agent = relay.platform.requests("/agents/browser");
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0].target, "/agents/browser");
}

TEST(Relay, WhatAPendingSessionMayBufferIsBounded) {
  Relay relay;
  ChromeWithAStaleTarget stand_in;  // the open stays under way until released
  FakePlatform& chrome = stand_in.chrome;
  std::promise<void> fresh_reached;
  chrome.websocket("/devtools/browser/fresh", [&](WsPeer& peer) {
    fresh_reached.set_value();
    drain(peer);
  });
  const std::string id = "0123456789abcdef";
  std::promise<Json> closed_back;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    send(peer, {{"type", "cdp_open"}, {"session_id", id}, {"ws_path", "/devtools/browser/stale"}});
    send(peer, {{"type", "cdp_message"}, {"session_id", id}, {"data", std::string(std::size_t{16} << 20, 'x')}});
    send(peer, {{"type", "cdp_message"}, {"session_id", id}, {"data", "one byte too many"}});
    closed_back.set_value(next_of(peer, "cdp_close"));
    stand_in.release();
    drain(peer);
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", stand_in.port});
  auto back = closed_back.get_future();
  ASSERT_EQ(back.wait_for(seconds(60)), std::future_status::ready) << kiv.out();
  EXPECT_EQ(back.get(), (Json{{"type", "cdp_close"}, {"session_id", id}}));
  // The connection that opens afterwards finds its session gone and is closed.
  ASSERT_EQ(fresh_reached.get_future().wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner(chrome.port(), relay.url()) + CONNECTED + "  " + DIM + "[-]" + RESET +
                       " session 01234567: refused: more than 16 MiB of messages while Chrome was opening\n" +
                       "\nDisconnected.\n");
}

TEST(Relay, ASessionClosedWhileOpeningIsClosedSilentlyOnceOpen) {
  Relay relay;
  ChromeWithAStaleTarget stand_in;
  FakePlatform& chrome = stand_in.chrome;
  std::promise<std::vector<std::string>> chrome_got;
  chrome.websocket("/devtools/browser/fresh", [&](WsPeer& peer) {
    std::vector<std::string> got;
    while (auto m = peer.read()) got.push_back(m->data);
    chrome_got.set_value(got);  // the bridge closed it
  });
  std::promise<std::vector<Json>> relay_got;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    send(peer, {{"type", "cdp_open"}, {"session_id", "early-close"}, {"ws_path", "/devtools/browser/stale"}});
    send(peer, {{"type", "cdp_message"}, {"session_id", "early-close"}, {"data", "never delivered"}});
    send(peer, {{"type", "cdp_close"}, {"session_id", "early-close"}});
    send(peer, {{"type", "ping"}});
    std::vector<Json> got{next_message(peer)};  // the close has been handled
    stand_in.release();
    for (Json m = next_message(peer); !m.is_null(); m = next_message(peer)) got.push_back(m);
    relay_got.set_value(got);  // everything until the bridge went
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", stand_in.port});
  auto closed_by_bridge = chrome_got.get_future();
  ASSERT_EQ(closed_by_bridge.wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  EXPECT_EQ(closed_by_bridge.get(), std::vector<std::string>{});
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, banner(chrome.port(), relay.url()) + CONNECTED + closed("early-cl") + "\nDisconnected.\n");
  // Nothing but the pong came back: no cdp_close for a session the relay closed itself.
  EXPECT_EQ(relay_got.get_future().get(), (std::vector<Json>{{{"type", "pong"}}}));
}

TEST(Relay, AnswersDiscoveryRequestsAndPingsAndRefusesOtherHosts) {
  Relay relay;
  FakePlatform chrome;
  const std::string port = std::to_string(chrome.port());
  const Json targets = Json::array({{{"id", "T1"}, {"type", "page"}}});
  chrome.json("GET", "/json", targets);
  chrome.error_text("GET", "/json/missing", 404, "no such thing");

  std::promise<std::vector<Json>> got;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    std::vector<Json> answers;
    send(peer, {{"type", "http_request"}, {"req_id", {{"k", Json::array({1})}}}});  // no path: /json
    answers.push_back(next_message(peer));
    send(peer, {{"type", "http_request"}, {"req_id", 7}, {"path", "/json/missing"}});
    answers.push_back(next_message(peer));
    send(peer, {{"type", "http_request"}, {"req_id", 8}, {"path", "http://evil.example/json"}});
    answers.push_back(next_message(peer));
    send(peer, {{"type", "cdp_message"}, {"session_id", "nobody"}, {"data", "lost"}});
    send(peer, {{"type", "mystery"}});
    send(peer, {{"type", "ping"}});
    answers.push_back(next_message(peer));
    send(peer, {{"type", "cdp_open"}, {"session_id", "evil-session"}, {"ws_path", "ws://evil.example:80/devtools/page/1"}});
    answers.push_back(next_message(peer));
    peer.ping("hb-1");
    send(peer, {{"type", "ping"}});
    answers.push_back(next_message(peer));  // the pong to the ping frame was read on the way
    answers.push_back(peer.pongs().empty() ? Json() : Json(peer.pongs()));
    got.set_value(answers);
    drain(peer);
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", port});
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  const auto answers = future.get();
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;

  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0], (Json{{"type", "http_response"}, {"req_id", {{"k", Json::array({1})}}}, {"body", targets}}));
  EXPECT_EQ(answers[1]["req_id"], 7);
  EXPECT_TRUE(answers[1]["body"]["error"].is_string()) << answers[1];
  EXPECT_EQ(answers[1]["body"].size(), 1u);
  EXPECT_EQ(answers[2]["req_id"], 8);
  EXPECT_NE(answers[2]["body"].value("error", "").find("refused"), std::string::npos) << answers[2];
  EXPECT_EQ(answers[3], (Json{{"type", "pong"}}));
  EXPECT_EQ(answers[4], (Json{{"type", "cdp_close"}, {"session_id", "evil-session"}}));
  EXPECT_EQ(answers[5], (Json{{"type", "pong"}}));
  EXPECT_EQ(answers[6], Json::array({"hb-1"}));

  const std::string only = "only paths on localhost:" + port + " are bridged";
  // A refused HTTP path is answered with its error body alone; a refused
  // DevTools path says so on its one failure line.
  EXPECT_EQ(r.out, banner(chrome.port(), relay.url()) + CONNECTED + "  " + DIM + "[-]" + RESET +
                       " failed to open Chrome ws://evil.example:80/devtools/page/1: refused: " + only +
                       "\n\nDisconnected.\n");
  const auto reqs = chrome.requests();
  ASSERT_EQ(reqs.size(), 2u);  // nothing for the refused paths
  EXPECT_EQ(reqs[0].target, "/json");
  EXPECT_EQ(reqs[1].target, "/json/missing");
}

TEST(Relay, AChromeConnectionThatEndsIsReportedAndClosedOnTheRelay) {
  Relay relay;
  FakePlatform chrome;
  const std::string port = std::to_string(chrome.port());
  std::promise<std::vector<std::string>> chrome_pongs;
  chrome.websocket("/devtools/page/P1", [&](WsPeer& peer) {
    peer.ping("c-1");
    peer.write_text("event");
    auto m = peer.read();  // "go on", sent by the relay once the event arrived
    chrome_pongs.set_value(peer.pongs());
    peer.close(1000, "bye\x7f");
  });
  std::promise<std::vector<Json>> got;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    std::vector<Json> seen;
    send(peer, {{"type", "cdp_open"}, {"session_id", "abcdefghijk"}, {"ws_path", "/devtools/page/P1"}});
    seen.push_back(next_message(peer));
    send(peer, {{"type", "cdp_message"}, {"session_id", "abcdefghijk"}, {"data", "go on"}});
    seen.push_back(next_message(peer));
    got.set_value(seen);
    drain(peer);
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", port});
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  const auto seen = future.get();
  ASSERT_TRUE(kiv.wait_for_output("bye"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Json{{"type", "cdp_message"}, {"session_id", "abcdefghijk"}, {"data", "event"}}));
  EXPECT_EQ(seen[1], (Json{{"type", "cdp_close"}, {"session_id", "abcdefghijk"}}));
  EXPECT_EQ(chrome_pongs.get_future().get(), std::vector<std::string>{"c-1"});
  EXPECT_EQ(r.out, banner(chrome.port(), relay.url()) + CONNECTED + opened("abcdefgh", "/devtools/page/P1") + "  " +
                       DIM + "[-]" + RESET +
                       " session abcdefgh: Chrome sent close frame (payload: \\x03\\xe8bye\\x7f)\n\nDisconnected.\n");
}

// ── The relay connection's life ──────────────────────────────────────────

TEST(Relay, ReconnectsWhenTheRelayIsBackAtTheFirstAttempt) {
  Relay relay;
  FakePlatform chrome;
  const std::string port = std::to_string(chrome.port());
  std::promise<void> chrome_gone;
  chrome.websocket("/devtools/page/P1", [&](WsPeer& peer) {
    while (auto m = peer.read()) peer.write_text("echo " + m->data);
    chrome_gone.set_value();  // closed by the bridge when the relay went
  });
  std::atomic<int> connections{0};
  std::promise<Json> last_pong;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) {
    const int n = ++connections;
    if (n == 1) {
      send(peer, {{"type", "cdp_open"}, {"session_id", "s1"}, {"ws_path", "/devtools/page/P1"}});
      send(peer, {{"type", "cdp_message"}, {"session_id", "s1"}, {"data", "hello"}});
      EXPECT_EQ(next_of(peer, "cdp_message").value("data", ""), "echo hello");
      peer.close(1000, "agent restarting");  // a close frame: no "Relay disconnected" line
    } else if (n == 2) {
      peer.drop();  // abrupt: reported
    } else {
      send(peer, {{"type", "ping"}});
      last_pong.set_value(next_message(peer));
      drain(peer);
    }
  });

  KivProcess kiv(relay.home, {"relay", "browser", "--chrome-port", port});
  auto pong = last_pong.get_future();
  ASSERT_EQ(pong.wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  EXPECT_EQ(pong.get(), (Json{{"type", "pong"}}));
  EXPECT_EQ(chrome_gone.get_future().wait_for(seconds(30)), std::future_status::ready);
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");

  // "{n}s left" is the whole seconds left of 600 when the attempt starts.
  std::string out = r.out;
  for (const std::string left : {"600s", "599s"})
    for (std::size_t at = out.find(left); at != std::string::npos; at = out.find(left)) out.replace(at, 4, "LEFT");
  const std::string waiting =
      YELLOW + "Waiting for agent to come back..." + RESET + " (attempt 1, LEFT left \u2014 Ctrl+C to quit)\n";
  const std::string head = banner(chrome.port(), relay.url()) + CONNECTED + opened("s1", "/devtools/page/P1") +
                           waiting + RECONNECTED + "\n" + YELLOW + "Relay disconnected:" + RESET + " ";
  ASSERT_EQ(out.substr(0, head.size()), head) << r;
  EXPECT_TRUE(out.ends_with("\n" + waiting + RECONNECTED + "\nDisconnected.\n")) << r;
  EXPECT_EQ(relay.platform.requests(BRIDGE).size(), 3u);
}

TEST(Relay, CtrlCWhileWaitingToReconnectEndsAsInterrupted) {
  auto away = std::make_unique<FakePlatform>();
  std::promise<void> connected;
  away->websocket(BRIDGE, [&](WsPeer& peer) {
    connected.set_value();
    drain(peer);
  });
  Relay relay(away->url());
  KivProcess kiv(relay.home, {"relay", "browser"});
  ASSERT_EQ(connected.get_future().wait_for(seconds(30)), std::future_status::ready) << kiv.out();
  ASSERT_TRUE(kiv.wait_for_output("Connected."));
  away.reset();  // the agent goes and does not come back
  ASSERT_TRUE(kiv.wait_for_output("(attempt 1, "));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r;
  EXPECT_NE(r.out.find(YELLOW + "Relay disconnected:" + RESET + " "), std::string::npos) << r;
  EXPECT_EQ(r.out.find("Disconnected."), std::string::npos) << r;
  EXPECT_EQ(r.out.find("Giving up"), std::string::npos) << r;
}

TEST(Relay, CtrlCWhileTheRelayNeverAnswersTheUpgradeEndsAsInterrupted) {
  Relay relay;
  relay.platform.hang("GET", BRIDGE);
  KivProcess kiv(relay.home, {"relay", "browser"});
  ASSERT_TRUE(relay.platform.wait_for_request(BRIDGE));
  ASSERT_TRUE(kiv.wait_for_output("Connecting...\n"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r;
  EXPECT_EQ(r.out, banner(9222, relay.url()));
}

TEST(Relay, TerminationWhileBridgingDisconnectsAndEndsByTheSignal) {
  Relay relay;
  relay.platform.websocket(BRIDGE, [&](WsPeer& peer) { drain(peer); });
  KivProcess kiv(relay.home, {"relay", "browser"});
  ASSERT_TRUE(kiv.wait_for_output("Connected."));
  kiv.send_signal(SIGTERM);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r;
  EXPECT_EQ(r.out, banner(9222, relay.url()) + CONNECTED + "\nDisconnected.\n");
}

// ── Failures before bridging ─────────────────────────────────────────────

TEST(Relay, FailuresBeforeTheBridgeRuns) {
  {  // no public address yet
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.json("GET", "/agents/browser", {{"name", "browser"}, {"url", ""}});
    const auto r = run_kiv(home, {"relay", "browser"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, RED + "Error:" + RESET + " agent 'browser' has no public URL yet (status.url is empty).\n");
  }
  {  // the relay refuses the upgrade; the token goes into the address as typed
    Relay relay;
    relay.platform.error("GET", BRIDGE, 403, "bad token");
    const auto r = run_kiv(relay.home, {"relay", "browser", "--token", "a/b+c"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, banner(9222, relay.url()) + RED + "Error:" + RESET +
                         " WebSocket upgrade failed: HTTP/1.1 403 Forbidden\n");
    const auto upgrade = relay.platform.requests(BRIDGE);
    ASSERT_EQ(upgrade.size(), 1u);
    EXPECT_EQ(upgrade[0].target, BRIDGE + "?token=a/b+c");
  }
  {  // the token read from standard input, kept off the command line
    Relay relay;
    relay.platform.error("GET", BRIDGE, 403, "bad token");
    const auto r = run_kiv(relay.home, {"relay", "browser", "--token", "-"}, {.stdin_data = "s3cret-tok\n"});
    EXPECT_EQ(r.status, 1) << r;
    const auto upgrade = relay.platform.requests(BRIDGE);
    ASSERT_EQ(upgrade.size(), 1u);
    EXPECT_EQ(upgrade[0].target, BRIDGE + "?token=s3cret-tok");
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r;
  }
  {  // "--token -" with nothing on standard input
    Relay relay;
    const auto r = run_kiv(relay.home, {"relay", "browser", "--token", "-"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, RED + "Error:" + RESET + " no relay token was given on standard input\n");
    EXPECT_TRUE(relay.platform.requests(BRIDGE).empty());
  }
  {  // an https platform whose agent offers plain http: the token would cross in clear
    FakePlatform platform(Tls::Trusted);
    KivHome home;
    home.login(platform);
    platform.json("GET", "/agents/browser", {{"name", "browser"}, {"url", "http://127.0.0.1:9/"}});
    const auto r = run_kiv(home, {"relay", "browser", "--token", "tok"},
                           {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, RED + "Error:" + RESET +
                         " the platform is reached over https, but the agent's address http://127.0.0.1:9/ is not: "
                         "refusing to bridge the browser over an unencrypted connection\n");
  }
  {  // the agent is unknown: the platform's message
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.error("GET", "/agents/ghost", 404, "agent not found");
    const auto r = run_kiv(home, {"relay", "ghost"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("agent not found"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace kivtest
