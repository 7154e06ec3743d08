// `kiv relay` in pieces: the relay address, the message set both ways, the
// paths the bridge refuses, its lines, the DevTools session table, and the
// whole command in process with its pauses shortened, giving up when the
// relay does not come back.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/live/register.hpp"
#include "commands/live/relay_messages.hpp"
#include "commands/live/relay_registry.hpp"
#include "net/http.hpp"
#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "util/env.hpp"
#include "util/exit.hpp"
#include "util/io.hpp"

namespace kiv {
namespace {

using kivtest::expected::RESET, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW;

// https turns into wss and http into ws. A closing slash is not doubled, a path already in the URL
// stays in front of the bridge path, and an empty token leaves out the query altogether.
TEST(RelayAddress, PublicUrlBecomesTheBridgeEndpoint) {
  const struct {
    std::string url, token, expected;
  } cases[] = {
      {"https://browser.example.com", "", "wss://browser.example.com/kiv/cdp-relay/bridge"},
      {"https://browser.example.com/", "", "wss://browser.example.com/kiv/cdp-relay/bridge"},
      {"http://10.0.0.5:8080/", "", "ws://10.0.0.5:8080/kiv/cdp-relay/bridge"},
      {"http://h/agents/b", "t0k", "ws://h/agents/b/kiv/cdp-relay/bridge?token=t0k"},
      {"https://h", "a b&c=/%", "wss://h/kiv/cdp-relay/bridge?token=a b&c=/%"},  // as typed
  };
  for (const auto& c : cases) EXPECT_EQ(relay_ws_url(c.url, c.token), c.expected) << c.url;
  // The host is spelled localhost, the same spelling that browser_target_path strips from Chrome's
  // answer.
  EXPECT_EQ(chrome_http_base(9222), "http://localhost:9222");
  EXPECT_EQ(chrome_ws_url(9333, "/devtools/page/X"), "ws://localhost:9333/devtools/page/X");
}

// The refusal depends on both addresses: with an https platform the agent must be https as well,
// whatever the case of the letters, while a plain http platform accepts either.
TEST(RelayAddress, AnHttpsPlatformNeverBridgesOverPlainWs) {
  const struct {
    std::string platform, agent;
    bool refused;
  } cases[] = {
      {"https://api.example.com", "http://browser.example.com", true},
      {"HTTPS://api.example.com", "http://browser.example.com/", true},
      {"https://api.example.com", "ws://browser.example.com", true},
      {"https://api.example.com", "https://browser.example.com", false},
      {"https://api.example.com", "HTTPS://browser.example.com", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:9000", false},  // a plain platform, as the simulator is
      {"http://127.0.0.1:8080", "https://browser.example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_downgrade_refusal(c.platform, c.agent).has_value(), c.refused) << c.platform << " " << c.agent;
  }
}

TEST(RelayAddress, OnlyPathsOnTheLocalPortAreUsed) {
  const struct {
    std::string path;
    bool refused;
  } cases[] = {
      {"/json", false},
      {"/json/new?about:blank", false},
      {"/devtools/page/ABC-123", false},
      {"", true},
      {"json", true},
      {"ws://evil.example:80/devtools/page/1", true},
      {"http://evil.example/json", true},
      {"//evil.example/json", true},
      {"@evil.example/json", true},
      {":9999/json", true},
      {"/json HTTP/1.1\r\nHost: evil", true},
      {"/json\tx", true},
      {"/caf\xc3\xa9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(devtools_path_refusal(c.path, 9222).has_value(), c.refused) << c.path;
  // The port in the message is the one passed in, not a fixed 9222.
  EXPECT_EQ(devtools_path_refusal("ws://x/", 9333), "only paths on localhost:9333 are bridged");
}

TEST(RelayAddress, BrowserTargetFromTheVersionAnswer) {
  // Parses the text of a /json/version answer and gives the path to dial; a text that does not
  // parse fails the test here.
  const auto target = [](const char* text, int port) {
    JsonDoc doc;
    EXPECT_TRUE(doc.parse(text));
    return browser_target_path(doc.root(), port);
  };
  EXPECT_EQ(target(R"({"webSocketDebuggerUrl":"ws://localhost:9222/devtools/browser/ab-12"})", 9222),
            "/devtools/browser/ab-12");
  EXPECT_EQ(target(R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/browser/x"})", 9222),
            "ws://127.0.0.1:9222/devtools/browser/x");  // then refused as another host
  // With no path after the port, or no address in the answer at all, the result is empty, and an
  // empty path is itself refused by devtools_path_refusal.
  EXPECT_EQ(target(R"({"webSocketDebuggerUrl":"ws://localhost:9222"})", 9222), "");
  EXPECT_EQ(target(R"({"Browser":"Chrome"})", 9222), "");
  EXPECT_EQ(target(R"({"error":"connection refused"})", 9222), "");
}

TEST(RelayMessages, ParsedWithTheDefaultsOfTheMessageSet) {
  {
    // A request without a path asks for /json. The req_id may be any JSON value, here an object,
    // and has to survive unchanged because the response carries it back.
    const RelayMessage m = parse_relay_message(R"({"type":"http_request","req_id":{"n":[1,2]}})");
    EXPECT_EQ(m.type, "http_request");
    EXPECT_EQ(m.path, "/json");
    ASSERT_TRUE(m.req_id);
    EXPECT_EQ(json_body(*m.req_id), R"({"n":[1,2]})");
    EXPECT_FALSE(m.error);
  }
  {
    const RelayMessage m = parse_relay_message(R"({"type":"http_request","path":"/json/version","req_id":null})");
    EXPECT_EQ(m.path, "/json/version");
    // A null req_id counts as none given.
    EXPECT_FALSE(m.req_id);
  }
  {
    const RelayMessage m = parse_relay_message(R"({"type":"cdp_open","session_id":"s","ws_path":"/devtools/page/1"})");
    EXPECT_EQ(m.session_id, "s");
    EXPECT_EQ(m.ws_path, "/devtools/page/1");
    EXPECT_FALSE(m.error);
  }
  {
    // A cdp_message with nothing in it is still valid and leaves empty strings, unlike cdp_open,
    // where both fields are required and must be strings.
    const RelayMessage m = parse_relay_message(R"({"type":"cdp_message"})");
    EXPECT_EQ(m.session_id, "");
    EXPECT_EQ(m.data, "");
    EXPECT_FALSE(m.error);
  }
  EXPECT_EQ(parse_relay_message(R"({"type":"cdp_close","session_id":"z"})").session_id, "z");
  // An unknown type keeps its name and is no error, so a caller can tell it apart from a message
  // that is broken.
  EXPECT_EQ(parse_relay_message(R"({"type":"something-new","x":1})").type, "something-new");
  EXPECT_FALSE(parse_relay_message(R"({"type":"something-new","x":1})").error);
  for (const char* bad : {"not json", R"({"type":"cdp_open","ws_path":"/p"})", R"({"type":"cdp_open","session_id":"s"})",
                          R"({"type":"cdp_open","session_id":5,"ws_path":"/p"})"})
    EXPECT_TRUE(parse_relay_message(bad).error) << bad;
}

TEST(RelayMessages, BuiltAsCompactJson) {
  // The id goes back with the type it came with: 7 stays a number and "r" stays a string.
  EXPECT_EQ(relay_http_response(JsonValue(7), JsonValue::array({1, "a"})),
            R"({"type":"http_response","req_id":7,"body":[1,"a"]})");
  EXPECT_EQ(relay_http_response(JsonValue("r"), relay_http_error("refused")),
            R"({"type":"http_response","req_id":"r","body":{"error":"refused"}})");
  EXPECT_EQ(relay_cdp_message("s1", "{\"id\":1,\"t\":\"\xc3\xa9\"}"),
            R"({"type":"cdp_message","session_id":"s1","data":"{\"id\":1,\"t\":\"\u00e9\"}"})");
  EXPECT_EQ(relay_cdp_close("s1"), R"({"type":"cdp_close","session_id":"s1"})");
  EXPECT_EQ(relay_pong(), R"({"type":"pong"})");
}

TEST(RelayLines, ExactTexts) {
  // The length 9 is passed because the payload ends in a NUL that a plain literal would lose. The
  // literal is split after \xe8 since the b of "bye" would otherwise be read as another hex digit.
  EXPECT_EQ(escape_close_payload(std::string("\x03\xe8" "bye\x7f ~\0", 9)), "\\x03\\xe8bye\\x7f ~\\x00");
  EXPECT_EQ(short_session("0123456789"), "01234567");
  // The limit is eight characters, not bytes: é, t, é, the hyphen and abcd make eight characters
  // in ten bytes, and no character is cut in half.
  EXPECT_EQ(short_session("\xc3\xa9t\xc3\xa9-abcdef"), "\xc3\xa9t\xc3\xa9-abcd");
  // An id comes from the relay, so an escape byte in it must not reach the terminal.
  EXPECT_EQ(short_session("\x1b[2Jxxxx").find('\x1b'), std::string::npos);

  EXPECT_EQ(render_relay_banner(9222, "browser", "https://b.example"),
            "Chrome CDP  : http://localhost:9222\nAgent       : browser  (https://b.example)\nConnecting...\n");
  EXPECT_EQ(render_relay_no_url("b"), RED + "Error:" + RESET + " agent 'b' has no public URL yet (status.url is empty).\n");
  EXPECT_EQ(render_relay_connected(false), GREEN + "Connected." + RESET + " Waiting for agent to request Chrome...\n\n");
  EXPECT_EQ(render_relay_connected(true), GREEN + "Reconnected." + RESET + " Waiting for agent to request Chrome...\n\n");
  EXPECT_EQ(render_relay_disconnected("WebSocket closed"), "\n" + YELLOW + "Relay disconnected:" + RESET + " WebSocket closed\n");
  EXPECT_EQ(render_relay_waiting(1, 599),
            YELLOW + "Waiting for agent to come back..." + RESET + " (attempt 1, 599s left \u2014 Ctrl+C to quit)\n");
  // The ten minutes are fixed text; the command test below reads the same words after a timeout of
  // 1.5 seconds.
  EXPECT_EQ(render_relay_gave_up(), RED + "Could not reconnect after 10 minutes. Giving up." + RESET + "\n");
  EXPECT_EQ(render_relay_quit(), "\nDisconnected.\n");
  EXPECT_EQ(render_session_closed("abcdefghij"), "  " + DIM + "[-]" + RESET + " session abcdefgh closed\n");
  EXPECT_EQ(render_session_opened("abcdefghij", "/devtools/page/1"),
            "  " + GREEN + "[+]" + RESET + " session abcdefgh \u2192 Chrome /devtools/page/1\n");
  EXPECT_EQ(render_session_ended("abc", "Chrome socket error: WebSocket closed"),
            "  " + DIM + "[-]" + RESET + " session abc: Chrome socket error: WebSocket closed\n");
  EXPECT_EQ(render_open_failed("/devtools/page/1", "Connection refused"),
            "  " + DIM + "[-]" + RESET + " failed to open Chrome /devtools/page/1: Connection refused\n");
  // Text from the relay never reaches the terminal as control sequences.
  const std::string line = render_open_failed("/x\x1b]0;owned\x07", "m\r\nn");
  // The prefix is cut off first because it carries the bridge's own colour codes, which would be
  // found by the search for escape bytes.
  const std::string text = line.substr(("  " + DIM + "[-]" + RESET).size());
  EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
  // The single line feed is the closing one, so a message holding "\r\n" cannot start a line of
  // its own.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

// ── The DevTools session table ───────────────────────────────────────────

struct FakeConn {
  // Counts the calls, so that a test can tell a connection closed once from one left alone or
  // closed twice.
  int closes = 0;
  void close() { ++closes; }
};
using Table = DevtoolsRegistry<FakeConn>;

// A session goes from pending to open through repeated calls of take(). While messages are waiting
// it hands them over as a batch and the session stays pending; only a take() that finds nothing
// marks it open. Without that, m3 could overtake a batch still being written.
TEST(RelayRegistry, MessagesDuringTheOpenAreDeliveredFirstAndInOrder) {
  Table t;
  auto conn = std::make_shared<FakeConn>();
  std::shared_ptr<FakeConn> open;
  t.begin_open("s");
  EXPECT_EQ(t.route("s", "m1", open), Table::Route::Buffered);
  EXPECT_EQ(t.route("s", "m2", open), Table::Route::Buffered);
  std::vector<std::string> batch;
  ASSERT_EQ(t.take("s", conn, batch), Table::Take::Messages);
  EXPECT_EQ(batch, (std::vector<std::string>{"m1", "m2"}));
  // Arriving while the first batch is written: still buffered, next batch.
  EXPECT_EQ(t.route("s", "m3", open), Table::Route::Buffered);
  ASSERT_EQ(t.take("s", conn, batch), Table::Take::Messages);
  EXPECT_EQ(batch, (std::vector<std::string>{"m3"}));
  ASSERT_EQ(t.take("s", conn, batch), Table::Take::Opened);
  EXPECT_EQ(t.pending_count(), 0u);
  EXPECT_EQ(t.route("s", "m4", open), Table::Route::Open);
  // Once the session is open, route() keeps nothing and hands out the connection, so the caller
  // writes the message itself.
  EXPECT_EQ(open, conn);
  EXPECT_EQ(t.route("nobody", "x", open), Table::Route::Unknown);
}

// The relay may close a session while Chrome is still being dialled. There is no connection to
// return yet, so the opener learns of it later, from Gone or from a false open_now(), and knows
// that its new connection is not in the table.
TEST(RelayRegistry, CloseWhileOpeningAndAfterwards) {
  Table t;
  auto conn = std::make_shared<FakeConn>();
  std::vector<std::string> batch;
  t.begin_open("s");
  t.route("s", "lost", conn);
  EXPECT_EQ(t.remove("s"), nullptr);  // nothing open yet
  EXPECT_FALSE(t.is_pending("s"));
  EXPECT_EQ(t.take("s", conn, batch), Table::Take::Gone);
  EXPECT_FALSE(t.open_now("s", conn));

  // The removed id can be used again, and nothing of the "lost" message is left: the first take()
  // already says Opened.
  t.begin_open("s");
  ASSERT_EQ(t.take("s", conn, batch), Table::Take::Opened);
  // For an open session remove() takes the entry out and hands the connection back to the caller.
  EXPECT_EQ(t.remove("s"), conn);
  EXPECT_EQ(t.open_count(), 0u);
}

// The reader of a replaced connection may end after its successor is in place. forget() therefore
// compares the connection as well as the id; going by the id alone would drop new_conn.
TEST(RelayRegistry, AReaderOnlyForgetsItsOwnConnection) {
  Table t;
  auto old_conn = std::make_shared<FakeConn>(), new_conn = std::make_shared<FakeConn>();
  std::vector<std::string> batch;
  t.begin_open("s");
  t.take("s", old_conn, batch);
  t.begin_open("s");  // the relay opens the same id again
  t.take("s", new_conn, batch);
  t.forget("s", old_conn);
  std::shared_ptr<FakeConn> open;
  EXPECT_EQ(t.route("s", "x", open), Table::Route::Open);
  EXPECT_EQ(open, new_conn);
  t.forget("s", new_conn);
  EXPECT_EQ(t.route("s", "x", open), Table::Route::Unknown);
}

TEST(RelayRegistry, AFailedDeliveryOpensAtOnceAndCloseAllEmptiesBoth) {
  Table t;
  auto a = std::make_shared<FakeConn>(), b = std::make_shared<FakeConn>();
  std::vector<std::string> batch;
  t.begin_open("a");
  t.route("a", "m1", a);
  t.route("a", "m2", a);
  ASSERT_EQ(t.take("a", a, batch), Table::Take::Messages);
  t.route("a", "m3", b);
  // After a failed write the rest is not worth delivering: open_now() throws away what is buffered
  // and marks the session open without another take().
  EXPECT_TRUE(t.open_now("a", a));  // m3 is dropped with the rest
  t.begin_open("b");
  EXPECT_EQ(t.open_count(), 1u);
  EXPECT_EQ(t.pending_count(), 1u);
  // Closing everything must also drop sessions still being opened. "b" has no connection to close,
  // so its opener finds out through Gone.
  t.close_all();
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(t.open_count(), 0u);
  EXPECT_EQ(t.pending_count(), 0u);
  EXPECT_EQ(t.take("b", b, batch), Table::Take::Gone);
}

// Pending and open sessions count together towards the limit of two, and opening an id already
// held needs no free place. That is why "a" is accepted in a full table while "c" has to wait
// until "a" is forgotten.
TEST(RelayRegistry, SessionsAndWhatTheyBufferAreBounded) {
  Table t(Table::Limits{.sessions = 2, .pending_bytes = 10});
  auto conn = std::make_shared<FakeConn>();
  std::shared_ptr<FakeConn> open;
  std::vector<std::string> batch;
  EXPECT_TRUE(t.begin_open("a"));
  EXPECT_TRUE(t.begin_open("b"));
  EXPECT_FALSE(t.begin_open("c"));  // full: refused, nothing changed
  EXPECT_FALSE(t.is_pending("c"));
  EXPECT_TRUE(t.begin_open("a"));  // an id already held opens again
  ASSERT_EQ(t.take("a", conn, batch), Table::Take::Opened);
  EXPECT_FALSE(t.begin_open("c"));  // open sessions count as well
  t.forget("a", conn);
  EXPECT_TRUE(t.begin_open("c"));

  EXPECT_EQ(t.route("b", "12345", open), Table::Route::Buffered);
  EXPECT_EQ(t.route("b", "67890", open), Table::Route::Buffered);  // exactly at the limit
  ASSERT_EQ(t.take("b", conn, batch), Table::Take::Messages);      // taken: the count starts again
  EXPECT_EQ(t.route("b", "1234567890", open), Table::Route::Buffered);
  // Ten bytes are waiting and one more would make eleven. The message is not just dropped, as that
  // would leave a gap in the stream: the whole session goes, and the next message finds it
  // Unknown.
  EXPECT_EQ(t.route("b", "x", open), Table::Route::Overflow);
  EXPECT_FALSE(t.is_pending("b"));  // the session is gone from the table
  EXPECT_EQ(t.route("b", "x", open), Table::Route::Unknown);
  // A single message over the limit overflows even with an empty buffer.
  EXPECT_EQ(t.route("c", std::string(11, 'x'), open), Table::Route::Overflow);
}

// ── The whole command, in process, with short pauses ─────────────────────

TEST(RelayCommand, GivesUpWhenTheRelayDoesNotComeBack) {
  // Two platforms are needed: the API has to stay up while the relay is taken away in the middle
  // of the run.
  kivtest::FakePlatform api;
  auto relay = std::make_unique<kivtest::FakePlatform>();
  // A promise can be set only once, so the handler below is written for one connection, which fits
  // a relay that does not return.
  std::promise<std::vector<std::string>> keepalive;
  relay->websocket("/kiv/cdp-relay/bridge", [&](kivtest::WsPeer& peer) {
    // Control frames are seen while a message is read: trade application
    // pings until the bridge's own keep-alive ping has come by.
    for (int i = 0; i < 1000 && peer.pings().empty(); ++i) {
      // The bridge answers an application ping with a pong, so the read below has something to
      // return and sees control frames on its way. A thousand rounds with 10 ms pauses take at
      // least ten seconds, which bounds the wait for a keep-alive.
      peer.write_text(R"({"type":"ping"})");
      if (!peer.read()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set even when no ping came, so the test fails on an empty list and not on a wait that runs
    // out.
    keepalive.set_value(peer.pings());
    // Reading on keeps the connection open until the relay is torn down; returning here would end
    // it from this side too early.
    while (peer.read()) {
    }
  });
  // The command finds the relay through the agent's url, so this answer is what leads it to the
  // second platform.
  api.json("GET", "/agents/browser", {{"url", relay->url()}});
  kivtest::KivHome home;
  home.login(api);

  StringIo io;
  CurlHttpClient http;
  MapEnv env;
  env.set("HOME", home.path().string());
  Deps deps{io, http, env};
  RelayOptions o;
  o.name = "browser";
  o.timing.reconnect_interval = std::chrono::milliseconds(100);
  // 1500 ms with a retry after 100 ms leaves room for at least a second attempt, and whole seconds
  // make the first line read "1s left".
  o.timing.reconnect_timeout = std::chrono::milliseconds(1500);
  o.timing.keepalive = std::chrono::milliseconds(50);
  int status = 0;
  std::thread command([&] {
    // ExitRequest has to be caught on this thread, since an exception leaving a thread's function
    // ends the process.
    try {
      cmd_relay(o, deps);
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  auto pings = keepalive.get_future();
  const bool up = pings.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // This must come before join(): the command returns only after the relay is gone and the
  // reconnect time has run out.
  relay.reset();  // the agent goes and does not come back
  command.join();
  // Checked after join(), because leaving the test with a joinable thread would end the process.
  // It also guards get(), which would block if the promise was never set.
  ASSERT_TRUE(up);
  const auto seen = pings.get();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "");
  // Giving up is an ordinary end of the command, not a failure.
  EXPECT_EQ(status, 0);

  const std::string out = io.out_text();
  // "Connecting...\n" is 14 characters long, so "Connected." has to follow it directly. If both
  // texts were missing the sum would wrap to 13 and still not match.
  EXPECT_EQ(out.find(GREEN + "Connected."), out.find("Connecting...\n") + 14) << out;
  EXPECT_NE(out.find(YELLOW + "Relay disconnected:" + RESET), std::string::npos) << out;
  const std::string waiting = YELLOW + "Waiting for agent to come back..." + RESET + " (attempt ";
  EXPECT_NE(out.find(waiting + "1, 1s left"), std::string::npos) << out;
  EXPECT_NE(out.find(waiting + "2, "), std::string::npos) << out;
  EXPECT_EQ(out.find("Reconnected."), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(" Ctrl+C to quit)\n" + RED + "Could not reconnect after 10 minutes. Giving up." + RESET +
                            "\n"))
      << out;
  // The disconnect, waiting and give-up lines are all part of stdout; stderr stays empty.
  EXPECT_EQ(io.err_text(), "");
}

}  // namespace
}  // namespace kiv
