// `kiv chat` with a task session, driven through standard input against the
// fake platform: the lookup, the one event stream read between prompts, the
// events posted for each line typed, and every way the chat starts, fails
// and ends.
#include <csignal>

#include <atomic>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// An empty line, then the prompt, as each turn begins.
const std::string PROMPT = "\n  " + GREEN + BOLD + "❯" + RESET + " ";

std::string dim(const std::string& text) { return DIM + text + RESET + "\n"; }

// The banner printed once the lookup has succeeded and before the stream is connected, so it also
// appears in runs that fail at the stream. The "Started with" line is there only when the session
// has a title.
std::string header(const std::string& session, const std::string& definition, const std::string& title = "") {
  std::string h = "\n  " + AMBER + BOLD + "Session chat" + RESET + DIM + "  " + session + "  (" + definition + ")" +
                  RESET + "\n";
  if (!title.empty()) h += dim("  Started with: " + title);
  return h + dim("  Type a message and press Enter. Ctrl-C or /exit to quit.");
}

std::string reply(const std::string& text) { return "\n  " + AMBER + BOLD + "Agent" + RESET + " " + text + "\n"; }
// Printed when an idle event ends a turn. A turn ended by an error, by Ctrl-C or by the end of the
// stream does not show it.
const std::string DONE = dim("  (done)");

// The partial member is left out altogether when false, so a whole message carries no such flag.
Json message(const std::string& text, bool partial = false) {
  Json e = {{"type", "agent.message"}, {"content", text}};
  if (partial) e["partial"] = true;
  return e;
}
// The chat shows its first prompt only after this event; what arrives earlier is dropped.
const Json CONNECTED = {{"type", "stream.connected"}};
// Marks the end of a turn: kiv stops reading the stream here and prompts again, leaving later
// events unread until the next message is sent.
const Json IDLE = {{"type", "session.status_idle"}};

const std::string MESSAGE = "user.message", CLOSE = "user.close_session", INTERRUPT = "user.interrupt";

// The bodies posted to the session's events, in order.
std::vector<Json> posted(const FakePlatform& platform, const std::string& path = "/agents/s1/events") {
  // Only requests to exactly this path are collected, so the lookup and the stream do not appear.
  // Clear the platform's requests between runs, or the bodies of earlier runs are included.
  std::vector<Json> bodies;
  for (const auto& r : platform.requests(path)) bodies.push_back(r.json());
  return bodies;
}

Json said(const std::string& text) { return {{"type", MESSAGE}, {"content", text}}; }
Json event(const std::string& type) { return {{"type", type}}; }

// Each test starts logged in, with a running session s1 and a platform that accepts its events. A
// test that needs another answer registers the same route again, and one that leaves these routes
// untouched calls allow_unused_routes().
class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    home.login(platform, "tok-9");
    platform.json("GET", "/agents/s1", {{"name", "s1"}, {"phase", "Running"}, {"agentDefinition", "digest"}});
    // The platform answers an event without a body: nothing reads it.
    platform.raw("POST", "/agents/s1/events", 202, {}, "");
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(Chat, AnExchangeShowsTheWholeTurnAndPostsEachLine) {
  platform.json("GET", "/agents/s1",
                {{"name", "s1"}, {"phase", "Idle"}, {"agentDefinition", "digest"}, {"title", "morning brief"}});
  // Serialised, this input is 113 characters: 11 for the opening up to the first q, 100 letters
  // and 2 to close. The tool line keeps the first 80, so 69 letters remain and the closing quote
  // and brace are cut.
  Json long_input = {{"query", std::string(100, 'q')}};
  // 154 characters, of which the result line keeps 100: "row " and 96 letters.
  const std::string long_result = "row " + std::string(150, 'r');
  // The script covers both turns. In the first, the partial "Hi" gives way to the whole message,
  // the thinking event shows nothing, and data that is not a JSON object is skipped without ending
  // the turn. The second turn ends at the error event. The stream is held open, so each turn must
  // end through its events and not through a closed connection.
  platform.sse("/agents/s1/stream",
               {
                   sse_data(message("left over from before")),  // before the stream says it is connected
                   sse_data(CONNECTED),
                   {": keep-alive\n\nevent: x\n\n"},
                   sse_data(message("Hi", true)),
                   sse_data(message("Hi there")),
                   sse_data({{"type", "agent.thinking"}, {"content", "hmm"}}),
                   sse_data({{"type", "agent.tool_use"}, {"name", "search"}, {"input", long_input}}),
                   sse_data({{"type", "agent.tool_result"}, {"result", long_result}}),
                   sse_data({{"type", "agent.tool_result"}, {"result", "\x1b[2Jwiped"}}),
                   sse_data({{"type", "agent.tool_use"}, {"name", "now"}}),
                   sse_data({{"type", "agent.tool_result"}, {"result", {{"rows", 3}}}}),
                   {"data: not json\n\ndata: [1, 2]\n\n"},
                   sse_data(IDLE),
                   // The second turn.
                   sse_data(message("Second answer")),
                   sse_data({{"type", "session.status_error"}, {"message", "pod evicted"}}),
               },
               StreamEnd::HoldOpen);

  // Four lines: a message, an empty line that only brings the prompt back, a message whose outer
  // blanks are trimmed before it is posted, and an exit word recognised despite its blanks and
  // capitals.
  const auto r = run_kiv(home, {"chat", "s1"}, {.stdin_data = "hello\n\n  second  \n /EXIT \n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // Tool input is shown with a space after the colon, unlike the compact bodies kiv posts.
  const std::string input_text = "{\"query\": \"" + std::string(100, 'q') + "\"}";
  // The escape byte in the third result comes out as the replacement character U+FFFD, so text
  // from a tool can't drive the terminal. A tool call without input shows {}. The two prompts in a
  // row after the first turn belong to the empty line.
  EXPECT_EQ(r.out, header("s1", "digest", "morning brief") + PROMPT + reply("Hi there") +
                       dim("  ⏺ search(" + input_text.substr(0, 80) + ")") +
                       dim("    ↳ " + long_result.substr(0, 100)) + dim("    ↳ \xEF\xBF\xBD[2Jwiped") +
                       dim("  ⏺ now({})") + dim("    ↳ {\"rows\": 3}") + DONE + PROMPT + PROMPT +
                       reply("Second answer") + "\n" + RED + "  Session error: pod evicted" + RESET + "\n" + PROMPT);

  const auto reqs = platform.requests();
  // One lookup, one stream and three posts: two messages and the close. The empty line posts
  // nothing.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /agents/s1");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "GET /agents/s1/stream");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-9");
  for (std::size_t i = 2; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method + " " + reqs[i].target, "POST /agents/s1/events");
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer tok-9");
  }
  // The raw text is compared, so the member order and the compact form are checked as well as the
  // values.
  EXPECT_EQ(reqs[2].body, R"({"type":"user.message","content":"hello"})");
  EXPECT_EQ(reqs[3].body, R"({"type":"user.message","content":"second"})");
  EXPECT_EQ(reqs[4].body, R"({"type":"user.close_session"})");
}

TEST_F(Chat, ExitWordsAndEndOfInputCloseTheSession) {
  platform.sse("/agents/s1/stream", {sse_data(CONNECTED)}, StreamEnd::HoldOpen);
  // Exit words match in any case, with or without the slash and with blanks around them. "/eXiT"
  // has no line break, so a last line cut short by the end of input still counts.
  const struct {
    std::string input;
    std::string tail;  // what follows the last prompt
  } cases[] = {
      {"exit\n", ""}, {"QUIT\n", ""}, {"/Quit\n", ""}, {"  /exit\t\n", ""}, {"/eXiT", ""},
      {"", "\n"},  // end of input: a line break first
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    const auto r = run_kiv(home, {"chat", "s1"}, {.stdin_data = c.input});
    EXPECT_EQ(r.status, 0) << c.input << "\n" << r;
    EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + c.tail) << c.input;
    // The exit word itself is not sent as a message; the close event is all that is posted.
    EXPECT_EQ(posted(platform), std::vector<Json>{event(CLOSE)}) << c.input;
  }
}

// "/interrupt" posts its event and returns to the prompt at once. "/Interrupt" differs in one
// capital, so it is sent as an ordinary message, and the wait that follows reads the first answer
// up to its idle event. The second answer is still unread when "exit" ends the chat, so it is
// never shown.
TEST_F(Chat, InterruptIsExactlyLowerCaseAndLeavesTheTurnsEventsForTheNextDrain) {
  platform.sse("/agents/s1/stream",
               {sse_data(CONNECTED), sse_data(message("first answer")), sse_data(IDLE),
                sse_data(message("second answer")), sse_data(IDLE)},
               StreamEnd::HoldOpen);
  const auto r = run_kiv(home, {"chat", "s1"}, {.stdin_data = "/interrupt\n/Interrupt\nexit\n"});
  ASSERT_EQ(r.status, 0) << r;
  // The interrupt reads nothing; the next drain shows the interrupted turn and
  // stops at its idle event.
  EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + PROMPT + reply("first answer") + DONE + PROMPT);
  EXPECT_EQ(posted(platform), (std::vector<Json>{event(INTERRUPT), said("/Interrupt"), event(CLOSE)}));
}

TEST_F(Chat, AFailedPostIsReportedAndTheChatGoesOn) {
  platform.sse("/agents/s1/stream", {sse_data(CONNECTED)}, StreamEnd::HoldOpen);
  // The answer is chosen by event type, so one run meets three kinds of failure: a refused
  // message, a server error with an HTML body, and a close that comes too late.
  platform.handler("POST", "/agents/s1/events", [](const Request& req) {
    const std::string type = req.json().value("type", "");
    if (type == "user.message") return Response::json({{"detail", "session busy"}}, 409);
    if (type == "user.interrupt") return Response::text(500, "<html>oops</html>", "text/html");
    return Response::json({{"detail", "already closed"}}, 410);
  });
  const auto r = run_kiv(home, {"chat", "s1"}, {.stdin_data = "hello\n/interrupt\nquit\n"});
  EXPECT_EQ(r.status, 0) << r;
  // The prompt returns straight after the refused message. Waiting for an answer there would
  // block, because the stream is held open and has nothing more to give.
  EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + PROMPT + PROMPT);
  // An error's detail text is shown when there is one; the HTML body is not, and the status line
  // stands in for it. Only a failed message adds the second line. The failed close is reported
  // too, yet the exit status stays 0.
  EXPECT_EQ(r.err, RED + "Error: session busy" + RESET + "\n" + RED + "  Failed to send message." + RESET + "\n" + RED +
                       "Error: HTTP Error 500: Internal Server Error" + RESET + "\n" + RED + "Error: already closed" +
                       RESET + "\n");
  EXPECT_EQ(posted(platform), (std::vector<Json>{said("hello"), event(INTERRUPT), event(CLOSE)}));
}

// A clean end and a reset connection look the same to the user: the answer received so far is
// shown without "(done)" and nothing goes to standard error. Later lines are still posted, and
// their turns end at once because there is no stream left to read.
TEST_F(Chat, AStreamThatEndsMidConversationLeavesLaterTurnsWithoutAnswers) {
  for (const StreamEnd end : {StreamEnd::Finish, StreamEnd::Reset}) {
    platform.clear_requests();
    platform.sse("/agents/s1/stream", {sse_data(CONNECTED), sse_data(message("partial answer"))}, end);
    const auto r = run_kiv(home, {"chat", "s1"}, {.stdin_data = "one\ntwo\nexit\n"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + reply("partial answer") + PROMPT + PROMPT);
    EXPECT_EQ(posted(platform), (std::vector<Json>{said("one"), said("two"), event(CLOSE)}));
    EXPECT_EQ(platform.requests("/agents/s1/stream").size(), 1u) << "the stream is opened once";
  }
}

// The fixture's routes carry no namespace and stay unused here. Input ends after "hi", so the two
// posts are the message and the close that the end of input brings.
TEST_F(Chat, NamespaceGoesOnEveryRequest) {
  platform.allow_unused_routes();
  platform.json("GET", "/agents/s1?namespace=team-a", {{"name", "s1"}, {"agentDefinition", "digest"}});
  platform.sse("/agents/s1/stream?namespace=team-a", {sse_data(CONNECTED), sse_data(IDLE)}, StreamEnd::HoldOpen);
  platform.raw("POST", "/agents/s1/events?namespace=team-a", 200, {}, "{}");
  const auto r = run_kiv(home, {"chat", "s1", "-n", "team-a"}, {.stdin_data = "hi\n"});
  ASSERT_EQ(r.status, 0) << r;
  std::vector<std::string> targets;
  for (const auto& q : platform.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /agents/s1?namespace=team-a", "GET /agents/s1/stream?namespace=team-a",
                                               "POST /agents/s1/events?namespace=team-a",
                                               "POST /agents/s1/events?namespace=team-a"}));
}

// A 404 on the lookup gets wording of its own, while other errors show the platform's text. A
// finished session is reported on standard output and the remaining failures on standard error.
// The "early" stream sends a message but never the connected event, so that message is not shown.
TEST_F(Chat, StartUpFailuresEndWithStatusOneAndCloseNothing) {
  platform.allow_unused_routes();
  platform.json("GET", "/agents/gone", {{"phase", "Complete"}, {"agentDefinition", "digest"}});
  platform.json("GET", "/agents/broken", {{"phase", "Error"}});
  platform.error("GET", "/agents/ghost", 404, Json("Agent not found"));
  platform.error("GET", "/agents/down", 500, Json("platform down"));
  platform.json("GET", "/agents/nostream", {{"phase", "Running"}, {"agentDefinition", "d"}});
  platform.error("GET", "/agents/nostream/stream", 503, Json("stream unavailable"));
  platform.json("GET", "/agents/early", {{"phase", "Running"}, {"agentDefinition", "d"}});
  platform.sse("/agents/early/stream", {sse_data(message("no hello first"))});
  const struct {
    std::string name;
    std::string out, err;
    std::size_t requests;
  } cases[] = {
      {"ghost", "", RED + "Error: agent 'ghost' not found." + RESET + "\n", 1},
      {"down", "", RED + "Error: platform down" + RESET + "\n", 1},
      {"gone", "\n" + RED + "  Session 'gone' is Complete — it can no longer receive messages." + RESET + "\n\n", "", 1},
      {"broken", "\n" + RED + "  Session 'broken' is Error — it can no longer receive messages." + RESET + "\n\n", "", 1},
      {"nostream", header("nostream", "d"),
       RED + "Error: stream unavailable" + RESET + "\n" + RED + "  Cannot connect to session stream." + RESET + "\n", 2},
      {"early", header("early", "d"), RED + "  Stream closed unexpectedly." + RESET + "\n", 2},
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    const auto r = run_kiv(home, {"chat", c.name}, {.stdin_data = "hello\n"});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // The count shows how far the run got: 1 when the lookup ended it, 2 when the stream was
    // tried. A message or close event would add one more.
    EXPECT_EQ(platform.requests().size(), c.requests) << c.name;
  }
}

// Put into /agents/<name>, these would change the path: ".." climbs out of it, "a/b" adds a
// segment, and "%2e%2e" is ".." in escaped form. They are refused as usage errors, with status 2.
TEST_F(Chat, NamesThatWouldLeaveTheirSegmentAreRefusedBeforeAnyRequest) {
  platform.allow_unused_routes();
  for (const char* name : {"..", "a/b", "%2e%2e"}) {
    const auto r = run_kiv(home, {"chat", name});
    EXPECT_EQ(r.status, 2) << name << "\n" << r;
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Chat, NotLoggedInSendsNothing) {
  platform.allow_unused_routes();
  // The fixture's home is already logged in, so this test needs a new one.
  KivHome fresh;
  const auto r = run_kiv(fresh, {"chat", "s1"}, {.stdin_data = "hello\n"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "Not logged in." + RESET + " Run: " + BOLD + "kiv login <url>" + RESET + "\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Chat, CtrlCAtThePromptClosesTheSession) {
  platform.sse("/agents/s1/stream", {sse_data(CONNECTED)}, StreamEnd::HoldOpen);
  KivProcess kiv(home, {"chat", "s1"});
  // The signal may be sent only once the prompt is out; earlier it would meet kiv while still
  // starting or connecting, which ends differently.
  ASSERT_TRUE(kiv.wait_for_output(PROMPT));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  // Ctrl-C at the prompt ends like the end of input: a line break, a close event and status 0.
  EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + "\n");
  EXPECT_EQ(posted(platform), std::vector<Json>{event(CLOSE)});
}

TEST_F(Chat, CtrlCWhileWaitingForTheAgentBringsThePromptBack) {
  platform.sse("/agents/s1/stream", {sse_data(CONNECTED), sse_data(message("Working on it"))}, StreamEnd::HoldOpen);
  KivProcess kiv(home, {"chat", "s1"});
  ASSERT_TRUE(kiv.wait_for_output(PROMPT));
  kiv.write_stdin("go\n");
  // The stream has no idle event, so once the reply is visible kiv is still waiting for the rest
  // of the turn when the signal arrives.
  ASSERT_TRUE(kiv.wait_for_output(reply("Working on it")));
  kiv.send_signal(SIGINT);
  // The reply and the prompt are awaited as one text, because the first prompt alone is already in
  // the output and would match at once.
  ASSERT_TRUE(kiv.wait_for_output(reply("Working on it") + PROMPT));
  kiv.write_stdin("exit\n");
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, header("s1", "digest") + PROMPT + reply("Working on it") + PROMPT);
  EXPECT_EQ(r.err, "");
  // Ctrl-C during a turn only stops the waiting; no interrupt event is posted.
  EXPECT_EQ(posted(platform), (std::vector<Json>{said("go"), event(CLOSE)}));
}

TEST_F(Chat, CtrlCBeforeTheStreamSaysItIsConnected) {
  platform.allow_unused_routes();  // no event is posted
  platform.sse("/agents/s1/stream", std::vector<Piece>{}, StreamEnd::HoldOpen);
  KivProcess kiv(home, {"chat", "s1"});
  // Both waits are needed to place the signal: the stream has been requested and the banner is
  // out, but the connected event never comes. Here Ctrl-C ends with status 1, and no close event
  // is posted.
  ASSERT_TRUE(platform.wait_for_request("/agents/s1/stream"));
  ASSERT_TRUE(kiv.wait_for_output("Ctrl-C or /exit to quit."));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, RED + "  Stream closed unexpectedly." + RESET + "\n");
  EXPECT_TRUE(platform.requests("/agents/s1/events").empty());
}

TEST_F(Chat, HelpEndsWithItsExamples) {
  platform.allow_unused_routes();
  const auto r = run_kiv(home, {"chat", "-h"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string tail =
      "Examples:\n"
      "  kiv chat digest-x7k2                 # talk to a running task session\n"
      "  kiv chat digest-x7k2 -n team-a       # the same, in the namespace team-a\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap around, and
  // substr would throw instead of failing the test with the output shown.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

}  // namespace
}  // namespace kivtest
