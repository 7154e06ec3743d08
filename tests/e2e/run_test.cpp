// `kiv run` against the fake platform: the creation request, the choice of
// the session to follow, the header, the live event stream with its endings,
// and Ctrl-C. A stream that ends or fails before the session finished is a
// failure (status 1, one red line on standard error); Ctrl-C is the user's stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

using namespace expected;

// Builds the start of standard output that a created session gives. header("s1", "a") has no Task
// line; a non-empty task adds one indented by two spaces. The text ends with a blank line, so
// whatever a test appends starts at column one.
std::string header(const std::string& session, const std::string& agent, const std::string& task = "") {
  std::string h = "Session " + BOLD + session + RESET + " created on Agent " + BOLD + agent + RESET + ".\n";
  if (!task.empty()) h += "  Task: " + task + "\n";
  return h + "\nStreaming events (ctrl+c to stop):\n\n";
}

// Starts with two newlines: after "Done." the first ends the open text line and the second leaves
// a blank line. Both are expected even when no text came before, as in the tests that stream only
// IDLE.
const std::string COMPLETE = "\n\n" + GREEN + "  ✓ Session complete" + RESET + "\n";

// With partial false the key is left out altogether, not sent as false. That form stands for the
// full message that follows its pieces.
Json message(const std::string& text, bool partial = true) {
  Json e = {{"type", "agent.message"}, {"content", text}};
  if (partial) e["partial"] = true;
  return e;
}
// Prints nothing: no expected output has a trace of it.
const Json CONNECTED = {{"type", "stream.connected"}};
// The event that ends a run with COMPLETE and status 0; anything streamed after it is not shown.
const Json IDLE = {{"type", "session.status_idle"}};

// One stream that mixes what is printed with what must be passed over. "Hel" and "lo" come out as
// "Hello", and the full "Hello" after them is not printed again. The comment line, the event and
// id fields, the thinking event and the data that is not JSON leave no trace, and "after idle"
// shows that reading ends at IDLE.
TEST(Run, CreatesSessionAndRendersItsEvents) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-1");
  platform.json("POST", "/agents/digest/sessions", {{"name", "digest-x7k2"}, {"phase", "Pending"}}, 201);
  Json long_input = {{"query", std::string(100, 'q')}, {"limit", 5}};
  platform.sse("/agents/digest-x7k2/stream",
               {
                   sse_data(CONNECTED),
                   {": keep-alive\n\nevent: message\nid: 7\n", milliseconds{0}},
                   sse_data({{"type", "agent.thinking"}, {"partial", true}, {"content", "Let me see"}}),
                   sse_data(message("Hel")),
                   sse_data(message("lo"), milliseconds{50}),
                   sse_data(message("Hello", false)),
                   sse_data({{"type", "agent.tool_use"}, {"name", "search"}, {"input", long_input}}),
                   sse_data({{"type", "agent.tool_result"}, {"result", "3 hits"}}),
                   {"data: not json\r\n\r\n", milliseconds{0}},
                   sse_data(message("Done.")),
                   sse_data(IDLE),
                   sse_data(message("after idle")),
               });

  const auto r = run_kiv(home, {"run", "nightly", "--agent", "digest", "--task", "run the morning brief"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The one-line display form (", " and ": "), cut to 80 characters.
  const std::string input_text = "{\"query\": \"" + std::string(100, 'q') + "\", \"limit\": 5}";
  // The opening {"query": " takes 11 characters, so the cut at 80 keeps 69 of the 100 q's and
  // never reaches limit. The closing parenthesis is added after the cut. A newline comes before
  // the tool line because "Hello" left its line open.
  EXPECT_EQ(r.out, header("digest-x7k2", "digest", "run the morning brief") + "Hello" + "\n" + AMBER +
                       "  ⚙ search" + RESET + "(" + input_text.substr(0, 80) + ")\n" + GRAY + "  → 3 hits" + RESET +
                       "\n" + "Done." + COMPLETE);

  // Exactly two requests, in this order: the session must exist before its stream can be asked
  // for.
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/agents/digest/sessions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The task travels as the title. The name argument "nightly" is not part of the body; it matters
  // only when the answer names no session.
  EXPECT_EQ(reqs[0].body, R"({"triggeredBy":{"type":"api"},"title":"run the morning brief"})");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/agents/digest-x7k2/stream");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(reqs[1].body, "");
}

// A missing, an empty and a null name must all lead to the same fallback: the run argument
// "nightly" becomes the session in both the header and the stream path.
TEST(Run, FollowsTheNameArgumentWhenTheAnswerHasNoName) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.sse("/agents/nightly/stream", {sse_data(message("ok")), sse_data(IDLE)});
  for (const Json& answer : {Json::object(), Json{{"name", ""}}, Json{{"name", nullptr}}}) {
    // Forgets the requests of the pass before, so that the count of one stream request below holds
    // for each answer by itself.
    platform.clear_requests();
    platform.json("POST", "/agents/digest/sessions", answer);
    const auto r = run_kiv(home, {"run", "nightly", "--agent", "digest"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("nightly", "digest") + "ok" + COMPLETE) << answer.dump();
    EXPECT_EQ(platform.requests("/agents/nightly/stream").size(), 1u) << answer.dump();
  }
}

// The slash and the space are percent-encoded in the request path, while the header shows the name
// as the platform gave it. An unescaped slash would split the name into two path segments.
TEST(Run, ASessionNameFromThePlatformStaysOneSegmentOfTheStreamPath) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/digest/sessions", {{"name", "a/b c"}});
  platform.sse("/agents/a%2Fb%20c/stream", {sse_data(message("ok")), sse_data(IDLE)});
  const auto r = run_kiv(home, {"run", "nightly", "--agent", "digest"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("a/b c", "digest") + "ok" + COMPLETE);
  EXPECT_EQ(platform.requests("/agents/a%2Fb%20c/stream").size(), 1u);

  // "." or ".." from the platform would leave the path: the command ends.
  platform.json("POST", "/agents/digest/sessions", {{"name", ".."}});
  // Percent-encoding does not help here, since dots are not escaped in a path. The name is
  // therefore refused with status 1, and the message quotes it.
  const auto dots = run_kiv(home, {"run", "nightly", "--agent", "digest"});
  EXPECT_EQ(dots.status, 1) << dots;
  EXPECT_EQ(dots.err, RED + "Error: the platform answered the name '..', which cannot be used in a request" + RESET + "\n");
}

// An empty --task counts as no task: neither the title key nor the Task line appears. The second
// case also shows that --agent-def names the agent just as --agent does.
TEST(Run, TitleAndTaskLineOnlyForANonEmptyTask) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a1/sessions", {{"name", "s1"}});
  platform.sse("/agents/s1/stream", {sse_data(IDLE)});
  const struct {
    std::vector<std::string> args;
    std::string body;
    // Handed to header() as the task; empty means that no Task line is expected.
    std::string task_line;
  } cases[] = {
      {{"run", "t", "--agent", "a1"}, R"({"triggeredBy":{"type":"api"}})", ""},
      {{"run", "t", "--agent-def", "a1", "--task", ""}, R"({"triggeredBy":{"type":"api"}})", ""},
      {{"run", "t", "--agent", "a1", "--task", "Grüße"}, R"({"triggeredBy":{"type":"api"},"title":"Gr\u00fc\u00dfe"})",
       "Grüße"},
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    const auto r = run_kiv(home, c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, header("s1", "a1", c.task_line) + COMPLETE);
    const auto posts = platform.requests("/agents/a1/sessions");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, c.body);
  }
}

// The fake's routes here include the query string, so a namespace dropped from either request
// would miss its route as well as fail the target checks.
TEST(Run, NamespaceGoesOnBothRequests) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/digest/sessions?namespace=team-a", {{"name", "s9"}});
  platform.sse("/agents/s9/stream?namespace=team-a", {sse_data(IDLE)});
  const auto r = run_kiv(home, {"run", "n", "--agent", "digest", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("s9", "digest") + COMPLETE);
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/agents/digest/sessions?namespace=team-a");
  EXPECT_EQ(reqs[1].target, "/agents/s9/stream?namespace=team-a");
}

// Each row gives the stream route one ending and checks all of both output streams. A session
// error is still a finished session: it goes to standard output with status 0, and the IDLE behind
// it adds no completion line. The header appears in every row, even for a 404 on the stream,
// because it depends on the creation alone. Unlike data that is not JSON, a JSON array ends the
// run as a failure.
TEST(Run, StreamEndings) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  const std::string CUT = RED + "Error: the session's event stream ended before the session finished: ";
  const struct {
    const char* what;
    // Called just before its own run. The rows share one stream path, so setting up all the routes
    // beforehand would leave them competing for it.
    std::function<void()> route;
    std::string tail;  // what follows the header on stdout
    int status;
    std::string err;
  } cases[] = {
      {"session error",
       [&] {
         platform.sse("/agents/s1/stream",
                      {sse_data({{"type", "session.status_error"}, {"message", "pod evicted"}}), sse_data(IDLE)});
       },
       "\n\n" + RED + "  ✗ Session error: pod evicted" + RESET + "\n", 0, ""},
      // A failure after text that did not end its line closes that line first.
      {"body ends without idle",
       [&] { platform.sse("/agents/s1/stream", {sse_data(message("partial text"))}); }, "partial text\n", 1,
       CUT + "the server ended the stream" + RESET + "\n"},
      {"empty body", [&] { platform.sse("/agents/s1/stream", {}); }, "", 1,
       CUT + "the server ended the stream" + RESET + "\n"},
      {"HTTP error status with a detail",
       [&] { platform.error("GET", "/agents/s1/stream", 404, Json("Session not found")); }, "", 1,
       CUT + "Session not found" + RESET + "\n"},
      {"HTTP error status without one",
       [&] { platform.raw("GET", "/agents/s1/stream", 503, {{"Content-Type", "text/plain"}}, "busy"); }, "", 1,
       CUT + "HTTP Error 503: Service Unavailable" + RESET + "\n"},
      {"data line that is JSON but not an object",
       [&] { platform.sse("/agents/s1/stream", {sse_data(message("a")), {"data: [1, 2]\n\n"}, sse_data(IDLE)}); },
       "a\n", 1, CUT + "event data is a JSON array, not an object" + RESET + "\n"},
  };
  // Uses EXPECT and not ASSERT, so one failing row does not hide the rest; c.what tells which row
  // it was.
  for (const auto& c : cases) {
    c.route();
    const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r;
    EXPECT_EQ(r.out, header("s1", "a") + c.tail) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(Run, ABodyFarLargerThanTheReadAheadArrivesWhole) {
  // Half a megabyte in one piece: the reader takes it in bounded portions,
  // pausing and resuming the transfer, and must lose nothing on the way.
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  std::string body, expected;
  for (int i = 0; i < 4000; ++i) {
    // The number makes every line different, so a lost, repeated or swapped portion shows up in
    // the comparison. A four-digit event takes 158 bytes in the body.
    const std::string result = "line " + std::to_string(i) + " " + std::string(100, 'r');
    body += "data: " + Json{{"type", "agent.tool_result"}, {"result", result}}.dump() + "\n\n";
    expected += GRAY + "  → " + result + RESET + "\n";
  }
  // Joined to the same string, not sent as a piece of its own, so that the end event also lies
  // behind all the data the reader has to work through.
  body += "data: " + IDLE.dump() + "\n\n";
  platform.sse("/agents/s1/stream", {{body}});
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares inside EXPECT_TRUE and reports only the size: EXPECT_EQ would print both texts,
  // hundreds of kilobytes, on a mismatch.
  EXPECT_TRUE(r.out == header("s1", "a") + expected + COMPLETE) << "output differs; " << r.out.size() << " bytes";
}

// Text received before the reset must still be printed, and its open line closed, before the error
// is reported.
TEST(Run, ConnectionResetMidStreamIsAFailure) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.sse("/agents/s1/stream", {sse_data(message("Working")), sse_data(message(" on it"), milliseconds{100})},
               StreamEnd::Reset);
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, header("s1", "a") + "Working on it\n");
  // Only this beginning is fixed. The reason after it comes from the broken connection, so its
  // wording is not compared.
  const std::string expected = RED + "Error: the session's event stream ended before the session finished: ";
  ASSERT_EQ(r.err.substr(0, expected.size()), expected) << r;
  // With no reason the text would be exactly the prefix, RESET and one newline; anything longer
  // means that a reason is there.
  EXPECT_GT(r.err.size(), expected.size() + RESET.size() + 1) << "the reason is missing";
  // The first newline is also the last character, so the error is a single line. On empty text
  // both sides would be npos and match, which the ASSERT above rules out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r;
}

// A front of the platform on a port of its own that lets one connection
// through and then is gone: every later connection is refused, as by a
// platform that went down right after answering.
class OneConnectionFront {
 public:
  // Binds to port 0 on the loopback address, so the kernel picks a free port, and getsockname
  // reads it back. The socket is listening before the constructor returns, so url() can be used at
  // once.
  explicit OneConnectionFront(unsigned short upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(a.sin_port);
    // The thread uses this object through the captured pointer; the destructor joins it, so the
    // object outlives the thread.
    relay_ = std::thread([this, upstream] {
      // The listener is closed as soon as one client is accepted and before any byte is relayed.
      // By the time the creation answer reaches kiv, the port therefore already refuses
      // connections.
      const int client = ::accept(listener_, nullptr, nullptr);
      ::close(listener_);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in u{};
      u.sin_family = AF_INET;
      u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      u.sin_port = htons(upstream);
      if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0) {
        char buf[16384];
        for (;;) {
          pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
          // Five seconds without traffic end the relay, so an idle connection cannot keep the
          // thread, and the join that waits for it, going forever.
          if (::poll(p, 2, 5000) <= 0) break;
          // Any event counts, a hang-up included: the read then returns 0 or an error and ends the
          // loop. If both sides are ready, the client goes first and the server is served on a
          // later turn.
          const int from = p[0].revents ? client : server;
          const ssize_t n = ::read(from, buf, sizeof buf);
          // End of file, an error or a short write on either side ends the relay in both
          // directions.
          if (n <= 0 || ::write(from == client ? server : client, buf, static_cast<std::size_t>(n)) != n) break;
        }
      }
      if (client >= 0) ::close(client);
      ::close(server);
    });
  }
  // Waits for the relay to end, which requires that one connection has come in.
  ~OneConnectionFront() { relay_.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Closed by the relay thread right after the accept, not by the destructor.
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread relay_;
};

TEST(Run, UnreachableStreamIsAFailure) {
  // The session is created through a front that lets only that one
  // connection through: the stream's connection is refused.
  FakePlatform platform;
  KivHome home;
  // Declared after the platform and so destroyed first: the relay is joined while its upstream
  // still exists.
  OneConnectionFront front(platform.port());
  home.login(front.url());
  platform.handler("POST", "/agents/a/sessions", [&](const Request&) { return Response::json({{"name", "s1"}}); });
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
  EXPECT_EQ(r.status, 1) << r;
  // The header is there because the creation succeeded through the front; only the second
  // connection fails.
  EXPECT_EQ(r.out, header("s1", "a"));
  const std::string expected = RED + "Error: the session's event stream ended before the session finished: ";
  EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r;
}

// Leaves out the login the other tests do. The empty request list shows that the check comes
// before any network traffic, even with a complete command line.
TEST(Run, NotLoggedInSendsNothing) {
  FakePlatform platform;
  KivHome home;
  const auto r = run_kiv(home, {"run", "t", "--agent", "a", "--task", "x"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Not logged in." + RESET + " Run: " + BOLD + "kiv login <url>" + RESET + "\n");
  EXPECT_TRUE(platform.requests().empty());
}

// The platform's own detail becomes the error text. No header is printed, and the single recorded
// request is the failed creation.
TEST(Run, FailedCreationEndsWithStatusOneAndNoStream) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("POST", "/agents/ghost/sessions", 404, Json("Agent not found"));
  const auto r = run_kiv(home, {"run", "t", "--agent", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: Agent not found" + RESET + "\n");
  EXPECT_EQ(platform.requests().size(), 1u);
}

// Waiting for "Working" makes sure the signal arrives while the stream is being read. The stream
// is held open, so only the signal can end the run.
TEST(Run, CtrlCWhileReadingPrintsStoppedAndExitsZero) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.sse("/agents/s1/stream", {sse_data(CONNECTED), sse_data(message("Working"))}, StreamEnd::HoldOpen);
  KivProcess kiv(home, {"run", "t", "--agent", "a"});
  ASSERT_TRUE(kiv.wait_for_output("Working"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("s1", "a") + "Working\nStopped.\n");
  EXPECT_EQ(r.err, "");
}

// The stream request is received but never answered, so the signal hits before any event. A
// newline precedes "Stopped." here too, which leaves an extra blank line after the header.
TEST(Run, CtrlCWhileTheStreamOpensPrintsStopped) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.hang("GET", "/agents/s1/stream");
  KivProcess kiv(home, {"run", "t", "--agent", "a"});
  ASSERT_TRUE(platform.wait_for_request("/agents/s1/stream"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("s1", "a") + "\nStopped.\n");
}

// Until the session exists Ctrl-C is not a clean stop: nothing is printed on standard output, and
// the status is 128 plus SIGINT, which is 2, so 130.
TEST(Run, CtrlCDuringCreationEndsTheProcessAsInterrupted) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.hang("POST", "/agents/a/sessions");
  KivProcess kiv(home, {"run", "t", "--agent", "a"});
  ASSERT_TRUE(platform.wait_for_request("/agents/a/sessions"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(platform.requests("/agents/s1/stream").empty());
}

TEST(Run, StreamOverTlsIsVerifiedLikeEveryCall) {
  FakePlatform platform(Tls::Trusted);
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.sse("/agents/s1/stream", {sse_data(message("secure")), sse_data(IDLE)});
  // SSL_CERT_FILE gives the child process the CA of the fake platform, so that its certificate can
  // be verified for the creation and for the stream.
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"}, {.env = {{"SSL_CERT_FILE", FakePlatform::ca_file()}}});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("s1", "a") + "secure" + COMPLETE);
}

}  // namespace
}  // namespace kivtest
