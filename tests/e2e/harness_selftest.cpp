// The test harness itself, checked against real peers: curl as the HTTP
// client, a Beast WebSocket client, /bin/sh and friends for the runner.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// curl with errors shown and a bound on its run time; the body on stdout.
RunResult curl(std::vector<std::string> args) {
  // These options go in front of the caller's, and curl takes the last value when an option is
  // repeated. A caller can therefore shorten the bound with its own --max-time, as the hung
  // request test does with 0.5 seconds.
  args.insert(args.begin(), {"-sS", "--max-time", "20"});
  return run_process("/usr/bin/curl", args);
}

// ---------------------------------------------------------------- HTTP

TEST(FakePlatformTest, RoutesAnswerByMethodAndTargetAndLogEveryRequest) {
  FakePlatform fp;
  fp.allow_unrouted();  // the fallback answer is part of what is tested here
  // Two routes share one path. The one that includes a query answers only that exact target, and
  // the plain one takes the other queries tried below: ?phase=Running gets "running", while
  // ?phase=Failed and ?phase=Running&x=1 both fall back to "all".
  fp.json("GET", "/sessions", {{"items", "all"}});
  fp.json("GET", "/sessions?phase=Running", {{"items", "running"}});
  fp.error("GET", "/agents/x", 404, "Agent not found");
  fp.error("GET", "/agents/y", 422);
  fp.error_text("GET", "/boom", 500, "<html>oops</html>");
  fp.raw("GET", "/raw", 201, {{"X-Kind", "raw"}}, std::string("a\0b", 3));
  fp.handler("GET", "/echo", [](const Request& r) { return Response::json({{"q", r.query()}}); });

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/sessions", 200, R"({"items":"all"})"},
      {"GET", "/sessions?phase=Running", 200, R"({"items":"running"})"},
      {"GET", "/sessions?phase=Failed", 200, R"({"items":"all"})"},
      {"GET", "/sessions?phase=Running&x=1", 200, R"({"items":"all"})"},
      {"GET", "/agents/x", 404, R"({"detail":"Agent not found"})"},
      {"GET", "/agents/y", 422, "{}"},
      {"GET", "/boom", 500, "<html>oops</html>"},
      {"GET", "/raw", 201, std::string("a\0b", 3)},
      {"GET", "/echo?a=1&b=%20", 200, R"({"q":"a=1&b=%20"})"},
      {"GET", "/nowhere?q=1", 404, R"({"detail":"no route for GET /nowhere?q=1"})"},
      {"DELETE", "/sessions", 404, R"({"detail":"no route for DELETE /sessions"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The -w format adds a line break and the status code after the body, so one comparison covers
    // both: the /agents/y row yields "{}", a line break and 422. Without --fail curl exits with 0
    // for 4xx and 5xx answers too, so every row can demand status 0.
    RunResult r = curl({"-X", c.method, "-w", "\n%{http_code}", fp.url() + c.target});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.body + "\n" + std::to_string(c.status));
  }

  std::vector<Request> log = fp.requests();
  ASSERT_EQ(log.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log[i].method, cases[i].method);
    EXPECT_EQ(log[i].target, cases[i].target);
  }
  // Filtering goes by path alone, without query or method: the four GET rows on /sessions and the
  // DELETE make five, although the DELETE got a 404.
  EXPECT_EQ(fp.requests("/sessions").size(), 5u);
}

TEST(FakePlatformTest, LogKeepsHeadersAndBody) {
  FakePlatform fp;
  fp.json("POST", "/agents/a/sessions", {{"name", "s-1"}}, 201);
  const std::string big(300000, 'x');  // sent after "100 Continue"
  KivHome dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl opens it.
  std::ofstream(dir.path() / "body.json")
      << R"({"triggeredBy":{"type":"api"},"big":")" << big << "\"}";
  RunResult r = curl({"-X", "POST", "-H", "Authorization: Bearer tok-1", "-H",
                      "Content-Type: application/json", "-H", "Expect: 100-continue",
                      "--data-binary", "@" + (dir.path() / "body.json").string(),
                      fp.url() + "/agents/a/sessions?namespace=team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, R"({"name":"s-1"})");

  std::vector<Request> log = fp.requests("/agents/a/sessions");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/agents/a/sessions?namespace=team-a");
  EXPECT_EQ(log[0].query(), "namespace=team-a");
  EXPECT_EQ(log[0].header("AUTHORIZATION"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_FALSE(log[0].has_header("X-Missing"));
  Json body = log[0].json();
  EXPECT_EQ(body["triggeredBy"]["type"], "api");
  EXPECT_EQ(body["big"], big);
}

TEST(FakePlatformTest, EventStreamIsChunkedOnePiecePerChunk) {
  FakePlatform fp;
  fp.sse("/agents/a/stream", {sse_data({{"type", "stream.connected"}}),
                              Piece{": keep-alive\n\n", 30ms},
                              sse_data({{"type", "agent.message"}, {"partial", true}}, 30ms)});
  // --raw shows the transfer coding as it came over the wire.
  RunResult r = curl({"-N", "--raw", "-i", fp.url() + "/agents/a/stream"});
  ASSERT_EQ(r.status, 0) << r;
  // Builds the expected frame of one chunk: the size in hexadecimal, CRLF, the bytes, CRLF. The
  // keep-alive comment has 12 characters and two line breaks, 14 bytes, so its frame starts with
  // "e".
  auto chunk = [](const std::string& piece) {
    std::ostringstream framed;
    framed << std::hex << piece.size() << "\r\n" << piece << "\r\n";
    return framed.str();
  };
  std::string body = r.out.substr(r.out.find("\r\n\r\n") + 4);
  EXPECT_NE(r.out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << r;
  EXPECT_NE(r.out.find("Content-Type: text/event-stream\r\n"), std::string::npos) << r;
  // Equality shows that pieces are neither merged nor split and that the zero-size chunk, the mark
  // of a complete body, comes last. The keys must also keep the order they were written in, type
  // before partial.
  EXPECT_EQ(body, chunk("data: {\"type\":\"stream.connected\"}\n\n") + chunk(": keep-alive\n\n") +
                      chunk("data: {\"type\":\"agent.message\",\"partial\":true}\n\n") +
                      "0\r\n\r\n");
}

TEST(FakePlatformTest, HeldStreamIsFlushedAndEndsWhenTheClientGoes) {
  FakePlatform fp;
  fp.sse("/agents/a/stream", {sse_data({{"type", "agent.message"}})}, StreamEnd::HoldOpen);
  Process client("/usr/bin/curl", {"-sS", "-N", fp.url() + "/agents/a/stream"});
  // The held stream has no end that could push data out, so seeing the event here proves it was
  // sent at once.
  ASSERT_TRUE(client.wait_for_output(R"({"type":"agent.message"})"));
  client.send_signal(SIGINT);
  EXPECT_EQ(client.wait().status, 128 + SIGINT);

  // The server is still serving.
  fp.json("GET", "/ping", {{"ok", true}});
  EXPECT_EQ(curl({fp.url() + "/ping"}).out, R"({"ok":true})");
}

TEST(FakePlatformTest, StreamCanEndInAConnectionReset) {
  FakePlatform fp;
  fp.stream("GET", "/logs", {Piece{"line 1\n"}, Piece{"line 2\n", 20ms}}, StreamEnd::Reset,
            "text/plain");
  RunResult r = curl({"-N", fp.url() + "/logs"});
  EXPECT_EQ(r.status, 56) << r;  // CURLE_RECV_ERROR
  EXPECT_EQ(r.out, "line 1\nline 2\n");
  EXPECT_NE(r.err.find("reset"), std::string::npos) << r;
}

TEST(FakePlatformTest, HungRequestTimesOutAndShutdownDoesNotWaitForTheClient) {
  auto fp = std::make_unique<FakePlatform>();
  fp->hang("GET", "/slow");
  RunResult timed = curl({"--max-time", "0.5", fp->url() + "/slow"});
  EXPECT_EQ(timed.status, 28) << timed;  // CURLE_OPERATION_TIMEDOUT

  Process waiting("/usr/bin/curl", {"-sS", fp->url() + "/slow"});
  // The count is 2 because the request that timed out is already in the log. Waiting for 1 would
  // return at once, and the platform could be gone before the second client had connected.
  ASSERT_TRUE(fp->wait_for_request("/slow", 2));
  // Destroying the platform must close the open connection instead of waiting for it. The client
  // then sees a connection that ended without a byte of answer, which curl reports as 52.
  fp.reset();
  RunResult r = waiting.wait();
  EXPECT_EQ(r.status, 52) << r;  // CURLE_GOT_NOTHING
}

// ---------------------------------------------------------------- TLS

TEST(FakePlatformTest, TlsVerifiesAgainstTheThrowAwayCaOnly) {
  struct Case {
    Tls tls;
    bool with_ca;
    std::string host;  // empty: the url() as given
    int curl_status;
  };
  // The first two rows show that one certificate serves both localhost and 127.0.0.1. The third
  // meets the same kind of server without the CA file, so curl's default store has to reject it.
  // In the last two the CA file is given and verification still has to fail; curl uses 60 for an
  // unknown issuer and for a host name mismatch alike.
  const std::vector<Case> cases = {
      {Tls::Trusted, true, "", 0},    {Tls::Trusted, true, "127.0.0.1", 0},
      {Tls::Trusted, false, "", 60},  // CURLE_PEER_FAILED_VERIFICATION
      {Tls::Untrusted, true, "", 60}, {Tls::WrongHost, true, "", 60},
  };
  for (const Case& c : cases) {
    FakePlatform fp(c.tls);
    fp.allow_unused_routes();  // a refused handshake never reaches the route
    fp.json("GET", "/auth/whoami", {{"namespace", "team-a"}});
    SCOPED_TRACE(fp.url() + " host=" + c.host + " with_ca=" + std::to_string(c.with_ca));
    ASSERT_EQ(fp.url().rfind("https://localhost:", 0), 0u);
    std::string url =
        c.host.empty() ? fp.url() : "https://" + c.host + ":" + std::to_string(fp.port());
    std::vector<std::string> args;
    if (c.with_ca) args = {"--cacert", FakePlatform::ca_file()};
    args.push_back(url + "/auth/whoami");
    RunResult r = curl(args);
    EXPECT_EQ(r.status, c.curl_status) << r;
    if (c.curl_status == 0) {
      EXPECT_EQ(r.out, R"({"namespace":"team-a"})");
    }
    // A refused handshake must leave the log empty: no HTTP request was sent to a peer that failed
    // verification.
    EXPECT_EQ(fp.requests().size(), c.curl_status == 0 ? 1u : 0u);
  }
}

// ---------------------------------------------------------------- WebSocket

TEST(FakePlatformTest, WebSocketEchoWithRealClient) {
  namespace beast = boost::beast;
  namespace ws = beast::websocket;
  using tcp = boost::asio::ip::tcp;

  FakePlatform fp;
  fp.allow_unrouted();  // a declined upgrade is answered as plain, unrouted HTTP
  // Carries the pings from the handler, which runs while this thread is busy as the client, back
  // to the test. A promise can be set only once, so just one connection may reach the handler; the
  // second one below goes to another path.
  std::promise<std::vector<std::string>> pings_seen;
  fp.websocket("/agents/a/exec", [&](WsPeer& peer) {
    while (auto m = peer.read()) {
      if (m->data == "bye") break;
      if (m->binary)
        peer.write_binary(m->data);
      else
        peer.write_text("echo:" + m->data);
    }
    pings_seen.set_value(peer.pings());
  });  // returning closes with 1000

  boost::asio::io_context ioc;
  auto connect = [&](ws::stream<tcp::socket>& client, const std::string& target) {
    tcp::resolver resolver(ioc);
    boost::asio::connect(client.next_layer(),
                         resolver.resolve("127.0.0.1", std::to_string(fp.port())));
    client.handshake("127.0.0.1:" + std::to_string(fp.port()), target);
  };
  ws::stream<tcp::socket> client(ioc);
  std::vector<std::string> pongs;
  // Beast calls this only while a read is in progress, so a pong is recorded during the next
  // client.read() and not when ping() returns.
  client.control_callback([&](ws::frame_type kind, beast::string_view payload) {
    if (kind == ws::frame_type::pong) pongs.emplace_back(payload);
  });
  connect(client, "/agents/a/exec?token=tok&command=sh");

  beast::flat_buffer buf;
  client.text(true);
  client.write(boost::asio::buffer(std::string("hello")));
  client.read(buf);
  EXPECT_TRUE(client.got_text());
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo:hello");
  // read() appends to the buffer. Without this the next comparison would still start with
  // "echo:hello".
  buf.consume(buf.size());

  // Sent ahead of the binary message on the same connection, so its pong is due before the echo,
  // and the single read below collects both.
  client.ping("p1");
  client.binary(true);
  const std::string bytes("\x00\xff\x01", 3);
  client.write(boost::asio::buffer(bytes));
  client.read(buf);  // the pong is seen on the way
  EXPECT_TRUE(client.got_binary());
  EXPECT_EQ(beast::buffers_to_string(buf.data()), bytes);
  EXPECT_EQ(pongs, std::vector<std::string>{"p1"});
  buf.consume(buf.size());

  client.text(true);
  client.write(boost::asio::buffer(std::string("bye")));
  beast::error_code ec;
  // The error_code form is needed because the close arrives as an error; the form without it would
  // throw.
  client.read(buf, ec);
  EXPECT_EQ(ec, ws::error::closed);
  EXPECT_EQ(client.reason().code, 1000);
  EXPECT_EQ(pings_seen.get_future().get(), std::vector<std::string>{"p1"});

  // A path without a WebSocket route is answered as plain HTTP.
  ws::stream<tcp::socket> declined(ioc);
  EXPECT_THROW(connect(declined, "/agents/b/exec"), boost::system::system_error);

  std::vector<Request> log = fp.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].websocket);
  EXPECT_EQ(log[0].target, "/agents/a/exec?token=tok&command=sh");
  EXPECT_EQ(log[0].header("sec-websocket-version"), "13");
  EXPECT_FALSE(log[1].websocket);
  EXPECT_EQ(log[1].target, "/agents/b/exec");
}

// ---------------------------------------------------------------- runner

TEST(RunnerTest, PipesStatusAndEnvironment) {
  // cat ends only at end of file, so the later commands run only if the runner closes the pipe
  // after the last byte. The input has no final line break, and none may be added.
  RunResult fed = run_process("/bin/sh", {"-c", "cat; echo to-err >&2; exit 3"},
                              {.stdin_data = "line one\nline two"});
  EXPECT_EQ(fed.out, "line one\nline two");
  EXPECT_EQ(fed.err, "to-err\n");
  EXPECT_EQ(fed.status, 3);

  RunResult empty = run_process("/bin/cat", {});  // end of file at once
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.status, 0);

  RunResult killed = run_process("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(killed.status, 128 + SIGTERM);

  // The whole environment is compared: a fixed PATH comes first, then the given entries in their
  // order, and nothing is inherited from the test process.
  RunResult env = run_process("/usr/bin/env", {}, {.env = {{"LANG", "C"}, {"EXTRA", "1"}}});
  EXPECT_EQ(env.out, "PATH=/usr/local/bin:/usr/bin:/bin\nLANG=C\nEXTRA=1\n");

  KivHome home;
  RunResult cwd = run_process("/bin/pwd", {}, {.cwd = home.path()});
  EXPECT_EQ(cwd.out, home.path().string() + "\n");
}

TEST(RunnerTest, PseudoTerminalCarriesStdinAndStdoutOnly) {
  RunResult r = run_process(
      "/bin/sh",
      {"-c", "[ -t 0 ] && [ -t 1 ] && ! [ -t 2 ] && echo on-tty; read x; echo got:$x; echo e >&2"},
      {.stdin_data = "typed\n", .pty = true});
  EXPECT_EQ(r.status, 0) << r;
  // A terminal writes each line break as CR LF and also echoes what is typed, so the CRs are
  // removed and the text is searched instead of compared as a whole.
  std::string shown = without_cr(r.out);
  EXPECT_NE(shown.find("on-tty\n"), std::string::npos) << r;
  EXPECT_NE(shown.find("got:typed\n"), std::string::npos) << r;
  EXPECT_EQ(r.err, "e\n");
}

TEST(RunnerTest, InterruptBySignalAndByCtrlCOnTheTerminal) {
  // A shell runs its trap only after the current foreground command has ended, so the short sleep
  // keeps the reaction quick. Exit code 4 tells the trap apart from death by the signal, which
  // would give 130.
  const std::vector<std::string> script = {
      "-c", "trap 'echo interrupted; exit 4' INT; echo ready; while :; do sleep 0.05; done"};
  for (bool pty : {false, true}) {
    SCOPED_TRACE(pty ? "pty" : "pipes");
    Process p("/bin/sh", script, {.pty = pty});
    // "ready" is printed after the trap is set; an interrupt sent earlier would simply kill the
    // shell.
    ASSERT_TRUE(p.wait_for_output("ready"));
    if (pty)
      p.write_stdin("\x03");  // the terminal turns it into SIGINT
    else
      p.send_signal(SIGINT);
    RunResult r = p.wait();
    EXPECT_EQ(r.status, 4) << r;
    EXPECT_NE(r.out.find("interrupted"), std::string::npos) << r;
  }
}

TEST(RunnerTest, WaitingEndsEarlyAndDeadlinesKill) {
  Process quick("/bin/echo", {"hi"});
  EXPECT_FALSE(quick.wait_for_output("never", 20s));  // fails when the output ends, not at 20 s
  EXPECT_EQ(quick.wait().out, "hi\n");

  RunResult r;
  // The macro passes only if the statement adds exactly one non-fatal failure with this text, so
  // run_process() itself has to fail the test on a timeout. r is declared outside because the
  // checks below still need the result.
  EXPECT_NONFATAL_FAILURE(r = run_process("/bin/sleep", {"30"}, {.timeout = 200ms}),
                          "did not end within its time limit");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(RunnerTest, KivHomeStoresAContextForThePlatform) {
  FakePlatform fp;
  KivHome home;
  EXPECT_FALSE(home.has_config());
  home.login(fp, "tok-1", "team-a", "first");
  home.login("http://other:8000", "tok-2", "*", "second");
  EXPECT_EQ(home.config(), Json::parse(R"({"version":1,"contexts":{
      "first":{"url":")" + fp.url() + R"(","token":"tok-1","namespace":"team-a"},
      "second":{"url":"http://other:8000","token":"tok-2","namespace":"*"}},
      "currentContext":"second"})"));
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(home.config_path()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // Placed after the checks that need only the harness, so those run even without the binary.
  if (!fs::exists(kiv_binary())) GTEST_SKIP() << "kiv is not built: " << kiv_binary();
  // The home screen names the current context, so kiv found this HOME.
  home.login(fp);
  RunResult r = run_kiv(home, {});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find(fp.url()), std::string::npos) << r;
}

}  // namespace
}  // namespace kivtest
