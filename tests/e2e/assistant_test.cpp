// `kiv chat` with a service agent: the assistant's loop against a fake
// chat-completions endpoint that answers a scripted sequence, the tools run
// on the platform with the user's context, what the model is sent and what
// the user sees, failures, Ctrl-C, and the spinner on a terminal.
#include <csignal>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// Ends without a line break, because the user types after it. Piped input isn't echoed, so a turn
// that prints nothing shows up in the expected output as two prompts side by side.
const std::string PROMPT = "\n  " + GREEN + BOLD + "❯" + RESET + " ";
const std::string HEADER = "\n  " + AMBER + BOLD + "Agent chat" + RESET + DIM + "  web  (service)" + RESET + "\n" +
                            DIM + "  Type a message and press Enter. Ctrl-C or /exit to quit." + RESET + "\n\n";
const std::string COMPLETIONS = "/v1/chat/completions";

std::string dim(const std::string& text) { return DIM + text + RESET + "\n"; }
std::string reply(const std::string& text) { return "\n  " + AMBER + BOLD + "Agent" + RESET + " " + text + "\n"; }
std::string call_line(const std::string& text) { return dim("  ⏺ " + text); }
// The whole result sits in one dimmed span. A result of several lines gets the arrow on its first
// line only, and the others follow without indentation.
std::string result_line(const std::string& text) { return dim("    ↳ " + text); }

// The four tools as the model is offered them, in this order.
const Json TOOLS = Json::parse(R"json([
  {"type": "function", "function": {"name": "exec_in_agent",
    "description": "Run a shell command inside the agent container and return its output",
    "parameters": {"type": "object", "properties": {
      "agent_name": {"type": "string", "description": "The agent name"},
      "command": {"type": "string", "description": "Shell command to execute"}},
      "required": ["agent_name", "command"]}}},
  {"type": "function", "function": {"name": "get_agent_logs",
    "description": "Fetch recent log lines from an agent container",
    "parameters": {"type": "object", "properties": {
      "agent_name": {"type": "string", "description": "The agent name"},
      "tail_lines": {"type": "integer", "description": "Number of lines to fetch (default 20)"}},
      "required": ["agent_name"]}}},
  {"type": "function", "function": {"name": "list_agents",
    "description": "List all agents and their current phase and URL",
    "parameters": {"type": "object", "properties": {}}}},
  {"type": "function", "function": {"name": "get_metrics",
    "description": "Get token usage metrics for all agents",
    "parameters": {"type": "object", "properties": {}}}}
])json");

// The system prompt for an agent without a runbook. When the lookup returns ops.instructions, the
// runbook text is appended to it.
const std::string SYSTEM = "You are an AI assistant helping manage the 'web' agent running on the Kiv platform.";

// The first test compares the dumped text of this object with the raw request body, so the order
// of the members here is part of what is checked.
Json body_with(const std::string& system, const Json& messages) {
  return {{"model", "claude-sonnet-4-6"}, {"max_tokens", 1024}, {"system", system}, {"messages", messages},
          {"tools", TOOLS}};
}

Json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
Json tool_result(const std::string& id, const std::string& content) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
}
// The arguments are a string holding JSON and not a JSON object, as in the chat-completions
// format. That lets a script send empty or malformed arguments.
Json call(const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}
// Without calls the tool_calls member is left out altogether, while an empty array is kept. The
// test of the empty tool cycle depends on that difference.
Json assistant(const Json& content, const Json& calls = nullptr) {
  Json m = {{"role", "assistant"}, {"content", content}};
  if (!calls.is_null()) m["tool_calls"] = calls;
  return m;
}
Json choice(const Json& message, const std::string& finish) {
  return {{"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}};
}

// Answers the chat-completions calls one after the other from a script.
class ScriptedModel {
 public:
  // The handler keeps a pointer to this object, so the model must live until the last request is
  // answered. The tests declare it before they start kiv and wait for kiv to end before it goes
  // out of scope.
  ScriptedModel(FakePlatform& platform, std::vector<Response> answers) : answers_(std::move(answers)) {
    platform.handler("POST", COMPLETIONS, [this](const Request&) {
      // Keeps two requests handled at the same time from taking the same answer.
      const std::lock_guard<std::mutex> lock(mu_);
      // An extra request fails the test but still gets an answer, so kiv isn't left waiting.
      // Unused answers are not noticed here, which is why tests also check how many bodies were
      // sent.
      if (next_ >= answers_.size()) {
        ADD_FAILURE() << "the model was asked more often than scripted";
        return Response::json({{"detail", "unscripted"}}, 500);
      }
      return answers_[next_++];
    });
  }

 private:
  std::mutex mu_;
  std::vector<Response> answers_;
  std::size_t next_ = 0;
};

// The bodies the model was sent, in order.
std::vector<Json> model_bodies(const FakePlatform& platform) {
  std::vector<Json> bodies;
  for (const auto& r : platform.requests(COMPLETIONS)) bodies.push_back(r.json());
  return bodies;
}

// Method and target of every request on any path, in order. Comparing the full list also catches
// requests that should not have been made.
std::vector<std::string> targets(const FakePlatform& platform) {
  std::vector<std::string> t;
  for (const auto& r : platform.requests()) t.push_back(r.method + " " + r.target);
  return t;
}

class Assistant : public ::testing::Test {
 protected:
  // The type "service" in the lookup is what the header line shows. A test that passes a namespace
  // needs its own lookup route, because the query is part of the target.
  void SetUp() override {
    home.login(platform, "tok-7");
    platform.json("GET", "/agents/web", {{"name", "web"}, {"type", "service"}, {"phase", "Running"}});
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(Assistant, EachToolOnceWithTheHistorySentWhole) {
  // The lookup alone carries the namespace; the runbook joins the system prompt.
  platform.json("GET", "/agents/web?namespace=team-a",
                {{"name", "web"}, {"type", "service"}, {"ops", {{"instructions", "Restart nginx on 502s."}}}});
  platform.allow_unused_routes();  // the plain lookup of the fixture
  // The arguments of c2 have no space after the colon, but the screen shows one, so the call line
  // is written anew from the parsed arguments. The empty string of c4 counts as no arguments and
  // is shown as {}.
  const Json first = assistant("Let me look.", Json::array({
                                                   call("c1", "exec_in_agent", R"({"agent_name": "web", "command": "uptime"})"),
                                                   call("c2", "get_agent_logs", R"({"agent_name":"web"})"),
                                                   call("c3", "list_agents", "{}"),
                                                   call("c4", "get_metrics", ""),
                                               }));
  // The finish reason "tool_calls" makes the loop run the tools and ask again. "stop" ends the
  // turn after the text is printed.
  ScriptedModel model(platform, {Response::json(choice(first, "tool_calls")),
                                 Response::json(choice(assistant("All good."), "stop"))});
  platform.json("POST", "/agents/web/exec", {{"output", "up 3 days"}, {"exitCode", 0}});
  // c2 gives no tail_lines, so the request must carry the default of 20.
  platform.json("GET", "/agents/web/logs?tail=20&follow=false", {{"logs", "line1\nline2"}});
  // The second agent has nothing but a name. A missing phase becomes "?", and a missing URL and
  // model list become empty columns, which leaves "job  ?" followed by four spaces.
  platform.json("GET", "/agents", Json::array({{{"name", "web"}, {"phase", "Running"}, {"url", "https://web.example"},
                                                {"models", {"m1", "m2"}}},
                                               {{"name", "job"}}}));
  const Json usage = {{"agents", {{"web", {{"tokens", 5}, {"cost", 0.25}}}}}};
  platform.json("GET", "/usage", usage);

  // The spaces around the question are trimmed before it is sent, as the bodies below show.
  const auto r = run_kiv(home, {"chat", "web", "-n", "team-a"}, {.stdin_data = "  how is web?  \nexit\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  const std::string metrics = "{\n  \"agents\": {\n    \"web\": {\n      \"tokens\": 5,\n      \"cost\": 0.25\n    }\n  }\n}";
  const std::string agents = "web  Running  https://web.example  m1,m2\njob  ?    ";
  EXPECT_EQ(r.out, HEADER + PROMPT + reply("Let me look.") +
                       call_line(R"(exec_in_agent({"agent_name": "web", "command": "uptime"}))") +
                       result_line("up 3 days") + call_line(R"(get_agent_logs({"agent_name": "web"}))") +
                       result_line("line1\nline2") + call_line("list_agents({})") + result_line(agents) +
                       call_line("get_metrics({})") + result_line(metrics) + reply("All good.") + PROMPT);

  // The tools run one after the other in the order the model listed them, and the model is asked
  // again only when all four are done.
  EXPECT_EQ(targets(platform),
            (std::vector<std::string>{"GET /agents/web?namespace=team-a", "POST /v1/chat/completions",
                                      "POST /agents/web/exec", "GET /agents/web/logs?tail=20&follow=false",
                                      "GET /agents", "GET /usage", "POST /v1/chat/completions"}));
  // The command string is handed to a shell as a single argument, so it isn't split into words on
  // the way.
  EXPECT_EQ(platform.requests("/agents/web/exec")[0].body, R"({"command":["/bin/sh","-c","uptime"]})");
  for (const auto& q : platform.requests()) EXPECT_EQ(q.header("Authorization"), "Bearer tok-7") << q.target;

  const std::string system = SYSTEM + "\n\nOperational runbook:\nRestart nginx on 502s.";
  const auto bodies = platform.requests(COMPLETIONS);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].header("Content-Type"), "application/json");
  // Member by member, in this order.
  EXPECT_EQ(bodies[0].body, body_with(system, Json::array({user("how is web?")})).dump());
  // The second request repeats the conversation so far. The model's message goes back just as it
  // came, with the original argument strings, followed by one result for each call under its id.
  EXPECT_EQ(bodies[1].body, body_with(system, Json::array({user("how is web?"), first,
                                                           tool_result("c1", "up 3 days"),
                                                           tool_result("c2", "line1\nline2"),
                                                           tool_result("c3", agents), tool_result("c4", metrics)}))
                                .dump());
}

TEST_F(Assistant, OddToolCallsBecomeResultsForTheModel) {
  // Percent-encoding keeps "a/b" and "x y" inside one path segment, but it leaves dots alone, so
  // "." and ".." have to be refused by name. Arguments that aren't JSON count as an empty object,
  // which is why u6 ends as a missing agent_name.
  const Json calls = Json::array({
      call("u1", "delete_everything", "{}"),
      call("u2", "restart_agent", R"({"agent_name": "web"})"),
      call("u3", "exec_in_agent", R"({"agent_name": "a/b", "command": "id"})"),  // "/" stays inside one segment
      call("u4", "exec_in_agent", R"({"agent_name": "..", "command": "id"})"),
      call("u5", "get_agent_logs", R"({"agent_name": ".", "tail_lines": 5})"),
      call("u6", "exec_in_agent", "not json"),
      call("u7", "get_agent_logs", R"({"agent_name": "x y", "tail_lines": 5})"),
      {{"type", "function"}, {"function", {{"name", "list_agents"}}}},  // no id, no arguments
  });
  // The content is null, so no agent line is printed before the first call.
  ScriptedModel model(platform, {Response::json(choice(assistant(nullptr, calls), "tool_calls")),
                                 Response::json(choice(assistant("Done."), "stop"))});
  // Each of these three routes answers with nothing to show: no output member, empty logs and an
  // empty list. The model gets a short text in parentheses instead of an empty result.
  platform.json("POST", "/agents/a%2Fb/exec", Json::object());
  platform.json("GET", "/agents/x%20y/logs?tail=5&follow=false", {{"logs", ""}});
  platform.json("GET", "/agents", Json::array());

  // The input ends without an exit word. End of input also closes the chat with status 0, and a
  // line break is added after the last prompt.
  const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = "check\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // restart_agent is not among the tools offered, yet it gets an answer of its own and not the one
  // for unknown tools.
  const std::string restart = "Restart is not yet available in remote mode. Contact your Kiv admin.";
  const std::string dots = "Error: invalid agent_name '..': not an agent name";
  const std::string dot = "Error: invalid agent_name '.': not an agent name";
  const std::string missing = "Error: missing argument agent_name";
  EXPECT_EQ(r.out, HEADER + PROMPT + call_line("delete_everything({})") +
                       result_line("Unknown tool: delete_everything") +
                       call_line(R"(restart_agent({"agent_name": "web"}))") + result_line(restart) +
                       call_line(R"(exec_in_agent({"agent_name": "a/b", "command": "id"}))") +
                       result_line("(no output)") +
                       call_line(R"(exec_in_agent({"agent_name": "..", "command": "id"}))") + result_line(dots) +
                       call_line(R"(get_agent_logs({"agent_name": ".", "tail_lines": 5}))") + result_line(dot) +
                       call_line("exec_in_agent({})") + result_line(missing) +
                       call_line(R"(get_agent_logs({"agent_name": "x y", "tail_lines": 5}))") +
                       result_line("(no logs)") + call_line("list_agents({})") + result_line("(no agents found)") +
                       reply("Done.") + PROMPT + "\n");

  // No request for the refused names; the others stay inside their segment.
  EXPECT_EQ(targets(platform),
            (std::vector<std::string>{"GET /agents/web", "POST /v1/chat/completions", "POST /agents/a%2Fb/exec",
                                      "GET /agents/x%20y/logs?tail=5&follow=false", "GET /agents",
                                      "POST /v1/chat/completions"}));
  const auto bodies = model_bodies(platform);
  ASSERT_EQ(bodies.size(), 2u);
  const Json& history = bodies[1]["messages"];
  // The user's message, the model's message and eight results make ten. A refused or unknown call
  // still takes its place in the history.
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(history[1], assistant(nullptr, calls));
  // The last call had no id, so its result carries an empty one.
  const std::vector<Json> expected = {
      tool_result("u1", "Unknown tool: delete_everything"), tool_result("u2", restart),
      tool_result("u3", "(no output)"), tool_result("u4", dots), tool_result("u5", dot),
      tool_result("u6", missing), tool_result("u7", "(no logs)"), tool_result("", "(no agents found)")};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(history[2 + i], expected[i]) << i;
}

TEST_F(Assistant, FailingCallsAndLongResultsAreCutForTheScreenAndTheModel) {
  const Json calls = Json::array({
      call("f1", "exec_in_agent", R"({"agent_name": "ghost", "command": "ls"})"),
      call("f2", "exec_in_agent", R"({"agent_name": "web", "command": "cat big"})"),
      call("f3", "get_metrics", "{}"),
      call("f4", "list_agents", "{}"),
  });
  ScriptedModel model(platform, {Response::json(choice(assistant("", calls), "tool_calls")),
                                 Response::json(choice(assistant("Seen."), "stop"))});
  platform.error("POST", "/agents/ghost/exec", 404, Json("Agent not found"));
  std::string big;
  // The loop stops at 519 lines, which is 3004 bytes but only 2485 code points, because each "é"
  // takes two bytes. The text is thus over the limit of 2000 for the model however it is measured,
  // and a cut that counts bytes would give a different result.
  for (int i = 0; big.size() < 3000; ++i) big += "é" + std::to_string(i) + "\n";
  platform.json("POST", "/agents/web/exec", {{"output", big}});
  Json usage = Json::object();
  // With 200 agents the indented metrics run far past 2000 characters, so a cut before they reach
  // the model would show.
  for (int i = 0; i < 200; ++i) usage["agent-" + std::to_string(i)] = {{"tokens", i}};
  platform.json("GET", "/usage", usage);
  // An entry without a name turns the whole list into an error result. That error goes to the
  // screen and the model but, unlike the failed request for "ghost", not to stderr.
  platform.json("GET", "/agents", Json::array({{{"phase", "Running"}}}));

  const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = "go\nquit\n"});
  ASSERT_EQ(r.status, 0) << r;
  // The failing call's own message, then the chat goes on.
  EXPECT_EQ(r.err, RED + "Error: Agent not found" + RESET + "\n");

  // Bytes of the form 10xxxxxx continue a code point and aren't counted. For "é0" and n = 1, the
  // first byte counts one, the second is skipped, and "0" stops the loop at index 2, so the result
  // is "é". The cut never splits a character, and a shorter string comes back whole.
  const auto cut = [](const std::string& s, std::size_t n) {  // the first n code points
    std::size_t i = 0, seen = 0;
    for (; i < s.size(); ++i)
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
    return s.substr(0, i);
  };
  const std::string metrics = usage.dump(2);
  const std::string no_name = "Error: an agent in the platform's answer has no name";
  EXPECT_EQ(r.out, HEADER + PROMPT + call_line(R"(exec_in_agent({"agent_name": "ghost", "command": "ls"}))") +
                       result_line("Error: Agent not found") +
                       call_line(R"(exec_in_agent({"agent_name": "web", "command": "cat big"}))") +
                       result_line(cut(big, 100)) + call_line("get_metrics({})") + result_line(cut(metrics, 100)) +
                       call_line("list_agents({})") + result_line(no_name) + reply("Seen.") + PROMPT);

  const auto bodies = model_bodies(platform);
  ASSERT_EQ(bodies.size(), 2u);
  const Json& history = bodies[1]["messages"];
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history[2], tool_result("f1", "Error: Agent not found"));
  // The screen gets the first 100 code points of the output and the model the first 2000, each cut
  // without a mark to show that text is missing.
  EXPECT_EQ(history[3], tool_result("f2", cut(big, 2000)));
  EXPECT_EQ(history[4], tool_result("f3", metrics)) << "metrics are never cut";
  EXPECT_EQ(history[5], tool_result("f4", no_name));
}

TEST_F(Assistant, FailedRequestsKeepTheHistory) {
  const Json empty_cycle = assistant("", Json::array());
  // The line "first" uses up the 529. The line "second" takes the next two answers, since the
  // empty tool cycle leads straight to another request, which then fails with the 502.
  ScriptedModel model(platform, {Response::json({{"detail", "model overloaded"}}, 529),
                                 Response::json(choice(empty_cycle, "tool_calls")),
                                 Response::json({{"detail", "gateway down"}}, 502)});
  // The blank line sends nothing and only brings a new prompt. The exit word is matched without
  // regard to case.
  const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = "first\n\nsecond\n/QUIT\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, HEADER + PROMPT + PROMPT + PROMPT + PROMPT);
  // "Request failed." follows only a turn's first request.
  EXPECT_EQ(r.err, RED + "Error: model overloaded" + RESET + "\n" + RED + "  Request failed." + RESET + "\n" + RED +
                       "Error: gateway down" + RESET + "\n");
  const auto bodies = model_bodies(platform);
  ASSERT_EQ(bodies.size(), 3u);
  // The failed turn leaves its question in the history without an answer, so the next request
  // holds two user messages in a row.
  EXPECT_EQ(bodies[0]["messages"], Json::array({user("first")}));
  EXPECT_EQ(bodies[1]["messages"], Json::array({user("first"), user("second")}));
  // A tool cycle without tool calls asks again at once, with only the answer added.
  EXPECT_EQ(bodies[2]["messages"], Json::array({user("first"), user("second"), empty_cycle}));
}

TEST_F(Assistant, AnswersWithoutChoicesEndTheTurnAndModelTextIsMadeSafe) {
  // An empty list of choices and a missing one both end the turn silently. The third answer has no
  // role and stopped at the length limit, but its text is still shown.
  ScriptedModel model(platform, {Response::json({{"choices", Json::array()}}), Response::json({{"id", "x"}}),
                                 Response::json(choice({{"content", "ok \x1b[31mred\x1b]0;t\x07"}}, "length"))});
  const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = "a\nb\nc\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // U+FFFD in UTF-8. Each control byte of the model's text, here ESC twice and BEL once, is
  // replaced by one of these. The printable rest stays, so the terminal shows the sequence as text
  // and doesn't act on it.
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_EQ(r.out, HEADER + PROMPT + PROMPT + PROMPT + reply("ok " + bad + "[31mred" + bad + "]0;t" + bad) +
                       PROMPT + "\n");
  const auto bodies = model_bodies(platform);
  ASSERT_EQ(bodies.size(), 3u);
  // No assistant entry is added for the two answers without choices. The three questions stand
  // next to each other.
  EXPECT_EQ(bodies[2]["messages"], Json::array({user("a"), user("b"), user("c")}));
}

TEST_F(Assistant, EndingTheChatSendsNothing) {
  // The tail is what follows the first prompt. "QUIT" has no line break and must still count,
  // lines that are blank or only spaces each bring another prompt, and input that ends at once
  // adds a line break.
  const struct {
    std::string input, tail;
  } cases[] = {{"exit\n", ""}, {"/Exit\n", ""}, {"QUIT", ""}, {"\n   \n/quit\n", PROMPT + PROMPT}, {"", "\n"}};
  for (const auto& c : cases) {
    // All the cases share one platform, so the requests of the previous run have to go before the
    // targets are compared.
    platform.clear_requests();
    const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = c.input});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, HEADER + PROMPT + c.tail) << c.input;
    EXPECT_EQ(targets(platform), std::vector<std::string>{"GET /agents/web"}) << c.input;
  }
}

TEST_F(Assistant, CtrlCWhileTheModelThinksBringsThePromptBack) {
  platform.hang("POST", COMPLETIONS);
  KivProcess kiv(home, {"chat", "web"});
  ASSERT_TRUE(kiv.wait_for_output(PROMPT));
  kiv.write_stdin("hello\n");
  // The signal must come while the request is under way. Sent earlier, it could reach kiv while it
  // is still at the prompt, and the test would check something else.
  ASSERT_TRUE(platform.wait_for_request(COMPLETIONS));
  kiv.send_signal(SIGINT);
  // Two prompts in a row mean that the interrupted turn printed nothing in between.
  ASSERT_TRUE(kiv.wait_for_output(PROMPT + PROMPT));
  kiv.write_stdin("exit\n");
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, HEADER + PROMPT + PROMPT);
  EXPECT_EQ(r.err, "");
}

TEST_F(Assistant, CtrlCDuringAToolAnswersTheRemainingCallsAsInterrupted) {
  const Json calls = Json::array({call("k1", "exec_in_agent", R"({"agent_name": "web", "command": "sleep 99"})"),
                                  call("k2", "list_agents", "{}")});
  ScriptedModel model(platform, {Response::json(choice(assistant("", calls), "tool_calls")),
                                 Response::json(choice(assistant("Fine."), "stop"))});
  // The first tool never gets an answer, so only the signal can end it.
  platform.hang("POST", "/agents/web/exec");
  KivProcess kiv(home, {"chat", "web"});
  ASSERT_TRUE(kiv.wait_for_output(PROMPT));
  kiv.write_stdin("go\n");
  ASSERT_TRUE(platform.wait_for_request("/agents/web/exec"));
  kiv.send_signal(SIGINT);
  const std::string interrupted = "Error: interrupted by the user";
  // The prompt comes right after the first call's result. The second call is neither started nor
  // shown on the screen.
  ASSERT_TRUE(kiv.wait_for_output(result_line(interrupted) + PROMPT));
  kiv.write_stdin("next\nexit\n");
  const auto r = kiv.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, HEADER + PROMPT + call_line(R"(exec_in_agent({"agent_name": "web", "command": "sleep 99"}))") +
                       result_line(interrupted) + PROMPT + reply("Fine.") + PROMPT);
  const auto bodies = model_bodies(platform);
  ASSERT_EQ(bodies.size(), 2u);
  // Both calls get a result although only the first one ran, because the chat-completions format
  // expects a tool message for each call id. The next question then continues the same history.
  EXPECT_EQ(bodies[1]["messages"],
            Json::array({user("go"), assistant("", calls), tool_result("k1", interrupted),
                         tool_result("k2", interrupted), user("next")}));
  EXPECT_TRUE(platform.requests("/agents").empty());
}

TEST_F(Assistant, TheSpinnerShowsOnATerminalAndIsClearedBeforeTheAnswer) {
  ScriptedModel model(platform, {Response::json(choice(assistant("Hello."), "stop"))});
  // The other tests use pipes and compare the whole output without any spinner, so a terminal is
  // needed to see it.
  const auto r = run_kiv(home, {"chat", "web"}, {.stdin_data = "hi\nexit\n", .pty = true});
  ASSERT_EQ(r.status, 0) << r;
  const std::string frame = "\r  " + AMBER + "⠋" + RESET + " " + DIM + "Thinking..." + RESET;
  // The spinner line is wiped by writing 60 spaces over it and returning to the start of the line.
  const std::string clear = "\r" + std::string(60, ' ') + "\r";
  const auto first_frame = r.out.find(frame);
  const auto cleared = r.out.find(clear);
  const auto answer = r.out.find(AMBER + BOLD + "Agent" + RESET + " Hello.");
  // A piece that wasn't found has the position npos, which would make the comparisons of order
  // below meaningless, so the test stops here.
  ASSERT_NE(first_frame, std::string::npos) << r;
  ASSERT_NE(cleared, std::string::npos) << r;
  ASSERT_NE(answer, std::string::npos) << r;
  EXPECT_LT(first_frame, cleared);
  EXPECT_LT(cleared, answer);
  EXPECT_EQ(r.out.find(clear, cleared + 1), std::string::npos) << "one request, one spinner";
  // The last frame must also come before the wipe, or a late one would be left on the line of the
  // answer. This holds however many frames were drawn.
  EXPECT_LT(r.out.rfind("Thinking..."), cleared);
}

}  // namespace
}  // namespace kivtest
