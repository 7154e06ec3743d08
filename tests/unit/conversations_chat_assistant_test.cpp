// The service-agent assistant's pieces: the system prompt, the request body,
// the tool arguments, each tool's request and result text against a scripted
// platform (values from the model staying inside their path segment or query
// value), and the spinner with the relay that keeps other output off its line.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/conversations/assistant.hpp"
#include "commands/conversations/spinner.hpp"
#include "support/json_fixture.hpp"
#include "support/scripted_http.hpp"
#include "util/diagnostic.hpp"
#include "util/env.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

// The runbook is added after a blank line, with its own line breaks unchanged. A missing ops, an
// ops that is plain text and empty instructions all give the base prompt instead of an error.
TEST(AssistantPrompt, RunbookOnlyWhenTheRecordHasInstructions) {
  const std::string base = "You are an AI assistant helping manage the 'web' agent running on the Kiv platform.";
  const struct {
    Json record;
    std::string prompt;
  } cases[] = {
      {Json::object(), base},
      {{{"ops", Json::object()}}, base},
      {{{"ops", {{"instructions", ""}}}}, base},
      {{{"ops", "restart often"}}, base},
      {{{"ops", {{"instructions", "Check /healthz.\nThen page."}}}}, base + "\n\nOperational runbook:\nCheck /healthz.\nThen page."},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant_system_prompt("web", c.record), c.prompt) << c.record.dump();
}

TEST(AssistantBody, MembersInOrderWithAnEmptyHistory) {
  const JsonValue body = assistant_request_body("sys");
  // The keys are gathered in the order they are stored, so the comparison covers order as well as
  // presence. A value type that sorts its keys would put max_tokens first and fail.
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "messages", "tools"}));
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  EXPECT_EQ(body["max_tokens"], 1024);
  // The member is present as an empty array rather than missing or null.
  EXPECT_EQ(body["messages"], JsonValue::array());
  std::vector<std::string> tools;
  for (const auto& t : body["tools"]) tools.push_back(t["function"]["name"]);
  // restart_agent is not offered here, yet _execute_tool() has an answer for it, so a model that
  // names it anyway gets a clear text.
  EXPECT_EQ(tools, (std::vector<std::string>{"exec_in_agent", "get_agent_logs", "list_agents", "get_metrics"}));
}

TEST(AssistantArguments, AnythingButAJsonTextReadsAsNoArguments) {
  // Arguments are expected as a string holding JSON. Broken text, null and a ready-made object all
  // become an empty object, so the tools see missing arguments and not a parse error.
  const struct {
    Json arguments;
    std::string display;
  } cases[] = {
      {R"({"agent_name": "web", "n": 2})", R"({"agent_name": "web", "n": 2})"},
      {"", "{}"},
      {"{broken", "{}"},
      {nullptr, "{}"},
      {{{"agent_name", "web"}}, "{}"},  // an object instead of its text
      {"[1, 2]", "[1, 2]"},             // shown as sent; a tool finds no arguments in it
  };
  for (const auto& c : cases) {
    const JsonDoc doc = parse_tool_arguments(c.arguments);
    EXPECT_EQ(json_display(doc.root()), c.display) << c.arguments.dump();
  }
}

TEST(AssistantAgentList, OneLinePerAgent) {
  // An empty list gets a text of its own, so the result is never an empty string.
  EXPECT_EQ(render_agent_list(Json::array()), "(no agents found)");
  // Four fields are joined by two spaces, and empty ones keep their separators: "job" has no
  // phase, so "?" stands in, then two empty fields leave four spaces. An empty phase stays empty,
  // and models that are not an array count as none, so "odd" ends in six spaces. No line end
  // follows the last agent.
  EXPECT_EQ(render_agent_list(Json::array({{{"name", "web"}, {"phase", "Running"}, {"url", "https://w"},
                                           {"models", Json::array({"m1", "m2"})}},
                                          {{"name", "job"}, {"models", Json::array()}},
                                          {{"name", "odd"}, {"phase", ""}, {"models", "m3"}}})),
            "web  Running  https://w  m1,m2\njob  ?    \nodd      ");
  // An agent without a name, an entry that is not an object and an answer that is not an array
  // each throw, so no partial list comes back.
  EXPECT_THROW(render_agent_list(Json::array({{{"phase", "Running"}}})), ToolError);
  EXPECT_THROW(render_agent_list(Json::array({"web"})), ToolError);
  EXPECT_THROW(render_agent_list(Json{{"items", Json::array()}}), ToolError);
}

TEST(AssistantFailure, DescriptionFromWhatTheCallPrinted) {
  const std::string red = RED, reset = RESET, bold = BOLD;
  // The colour codes, the "Error: " prefix and everything after the first line go, so the hint
  // about logging in does not reach the description. If nothing was printed, a fixed text takes
  // its place.
  const struct {
    std::string printed, description;
  } cases[] = {
      {red + "Error: Agent not found" + reset + "\n", "Agent not found"},
      {red + "Cannot reach Kiv server at http://h:1: Connection refused" + reset + "\n  Run " + bold +
           "kiv login <url>" + reset + " to configure.\n",
       "Cannot reach Kiv server at http://h:1: Connection refused"},
      {"", "the platform call failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_description(c.printed), c.description) << c.printed;
}

// One tool call run in process against the scripted platform.
struct ToolRun {
  // The text that answers the tool call. Failures arrive here as text too, not as exceptions.
  std::string result;
  std::vector<kivtest::ScriptedHttp::Seen> requests;
  // Kept apart from the result because a failing call both prints its error and returns it.
  std::string err;
};

// The script fills in the answers before the tool runs. The arguments are wrapped as a JSON string
// and parsed by parse_tool_arguments(), so each run also covers that step.
ToolRun run_tool(const std::string& name, const std::string& arguments,
                 const std::function<void(kivtest::ScriptedHttp&)>& script = {}) {
  StringIo io;
  kivtest::ScriptedHttp http;
  if (script) script(http);
  MapEnv env;
  Deps deps{io, http, env};
  const JsonDoc args = parse_tool_arguments(Json(arguments));
  const Context ctx{"http://platform.test", "tok", "team-a"};
  ToolRun r;
  // The call has to come before the two reads below it, which pick up the requests and error text
  // it caused.
  r.result = _execute_tool(deps, name, args.root(), ctx);
  r.requests = http.requests();
  r.err = io.err_text();
  return r;
}

TEST(AssistantTools, RequestsAndResults) {
  const struct {
    std::string name, arguments;
    std::string method, target, body;  // the one request, none when target is empty
    std::string answer;
    std::string result;
  } cases[] = {
      {"exec_in_agent", R"({"agent_name": "web", "command": "echo \"hi\""})", "POST", "/agents/web/exec",
       R"({"command":["/bin/sh","-c","echo \"hi\""]})", R"({"output": "hi\n"})", "hi\n"},
      {"exec_in_agent", R"({"agent_name": "web"})", "POST", "/agents/web/exec", R"({"command":["/bin/sh","-c",""]})",
       R"({"output": null})", "(no output)"},
      // "/" and "%" stay inside the one segment; dots inside a name are a name.
      {"exec_in_agent", R"({"agent_name": "../admin/tokens", "command": "x"})", "POST",
       "/agents/..%2Fadmin%2Ftokens/exec", R"({"command":["/bin/sh","-c","x"]})", "{}", "(no output)"},
      {"exec_in_agent", R"({"agent_name": "a%2F..", "command": "x"})", "POST", "/agents/a%252F../exec",
       R"({"command":["/bin/sh","-c","x"]})", "{}", "(no output)"},
      {"get_agent_logs", R"({"agent_name": "web"})", "GET", "/agents/web/logs?tail=20&follow=false", "",
       R"({"logs": "a\nb"})", "a\nb"},
      {"get_agent_logs", R"({"agent_name": "web", "tail_lines": 5})", "GET", "/agents/web/logs?tail=5&follow=false", "",
       R"({})", "(no logs)"},
      // The model's value stays one query value.
      {"get_agent_logs", R"({"agent_name": "web", "tail_lines": "5&follow=true"})", "GET",
       "/agents/web/logs?tail=5%26follow%3Dtrue&follow=false", "", R"({"logs": "x"})", "x"},
      {"list_agents", "{}", "GET", "/agents", "", R"([{"name": "web", "phase": "Running"}])", "web  Running    "},
      {"get_metrics", "", "GET", "/usage", "", R"({"web": {"tokens": 1}, "total": "é"})",
       "{\n  \"web\": {\n    \"tokens\": 1\n  },\n  \"total\": \"\\u00e9\"\n}"},
      // Refused before any request.
      {"exec_in_agent", R"({"agent_name": "..", "command": "x"})", "", "", "", "",
       "Error: invalid agent_name '..': not an agent name"},
      {"get_agent_logs", R"({"agent_name": ""})", "", "", "", "", "Error: invalid agent_name '': not an agent name"},
      {"get_agent_logs", R"({"tail_lines": 3})", "", "", "", "", "Error: missing argument agent_name"},
      {"restart_agent", R"({"agent_name": "web"})", "", "", "", "",
       "Restart is not yet available in remote mode. Contact your Kiv admin."},
      {"rm_rf", "{}", "", "", "", "", "Unknown tool: rm_rf"},
  };
  for (const auto& c : cases) {
    // An answer is registered just for rows that expect a request. The rows without a target
    // instead check that nothing was sent.
    const ToolRun r = run_tool(c.name, c.arguments, [&](kivtest::ScriptedHttp& http) {
      if (!c.target.empty()) http.json(c.method, c.target, c.answer);
    });
    EXPECT_EQ(r.result, c.result) << c.name << " " << c.arguments;
    if (c.target.empty()) {
      EXPECT_TRUE(r.requests.empty()) << c.name << " " << c.arguments;
      continue;
    }
    // This has to be an ASSERT because the next lines read element 0. It ends the whole test, so
    // later rows do not run after it fails.
    ASSERT_EQ(r.requests.size(), 1u) << c.name << " " << c.arguments;
    EXPECT_EQ(r.requests[0].method + " " + r.requests[0].target, c.method + " " + c.target);
    EXPECT_EQ(r.requests[0].body, c.body) << c.name;
    // A call that succeeds prints nothing on the error stream.
    EXPECT_EQ(r.err, "");
  }
}

TEST(AssistantTools, OutputAndLogsAreCutTo2000CodePoints) {
  // Each "ü" is one code point but two bytes in UTF-8, so 2100 of them take 4200 bytes and the
  // expected cut is 2000 * 2 = 4000 bytes. A limit counted in bytes would keep just 1000 letters,
  // and an odd one would split a letter. No mark is added where the text was cut.
  std::string long_text;
  for (int i = 0; i < 2100; ++i) long_text += "ü";
  const std::string cut = long_text.substr(0, 2000 * 2);
  const JsonValue exec_answer{{"output", long_text}}, logs_answer{{"logs", long_text}};
  EXPECT_EQ(run_tool("exec_in_agent", R"({"agent_name": "w", "command": "x"})",
                     [&](auto& http) { http.json("POST", "/agents/w/exec", json_body(exec_answer)); })
                .result,
            cut);
  EXPECT_EQ(run_tool("get_agent_logs", R"({"agent_name": "w"})",
                     [&](auto& http) { http.json("GET", "/agents/w/logs?tail=20&follow=false", json_body(logs_answer)); })
                .result,
            cut);
}

TEST(AssistantTools, AFailingCallIsShownAndBecomesTheResult) {
  // The detail member of the 403 answer becomes the message. The user sees it as a red line, and
  // the result carries the same words without colour or line end.
  const ToolRun r = run_tool("get_metrics", "{}", [](auto& http) {
    http.json("GET", "/usage", R"({"detail": "forbidden for this token"})", 403);
  });
  EXPECT_EQ(r.result, "Error: forbidden for this token");
  EXPECT_EQ(r.err, std::string(RED) + "Error: forbidden for this token" + RESET + "\n");

  const ToolRun not_json = run_tool("list_agents", "{}", [](auto& http) { http.json("GET", "/agents", "<html>"); });
  // rfind() with position 0 tests for a prefix. The rest of the message is left open, so its
  // wording may change without breaking this test.
  EXPECT_EQ(not_json.result.rfind("Error: the platform's answer to GET /agents is ", 0), 0u) << not_json.result;
}

// Standard output and error in one log, in the order written; any thread.
class LogIo final : public Io {
 public:
  // One flag answers for both input and output, so a test chooses terminal or no terminal for the
  // whole object.
  explicit LogIo(bool tty) : tty_(tty) {}
  bool stdin_is_tty() const override { return tty_; }
  bool stdout_is_tty() const override { return tty_; }
  std::optional<std::string> read_line(std::string_view, bool) override { return std::nullopt; }
  // Returns a copy made under the lock, so a test can go through it while another thread is still
  // writing.
  std::vector<std::string> log() {
    const std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

 protected:
  void write_out(std::string_view b) override {
    const std::lock_guard<std::mutex> lock(mu_);
    // Each write becomes one entry tagged with its stream. This is what lets the tests compare
    // whole frames and see the order between output and errors.
    log_.push_back("out:" + std::string(b));
  }
  void write_err(std::string_view b) override {
    const std::lock_guard<std::mutex> lock(mu_);
    log_.push_back("err:" + std::string(b));
  }

 private:
  bool tty_;
  // Guards log_. tty_ is set once in the constructor and then just read, so it needs no lock.
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST(Spinner, FramesCycleThroughTheTenDots) {
  const char* dots[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  // Twelve rounds go past the ten dots: 10 and 11 must show the first and second again. Each frame
  // starts with a carriage return so that it draws over the one before.
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(render_spinner_frame(i, "Thinking"),
              "\r  " + std::string(AMBER) + dots[i % 10] + RESET + " " + DIM + "Thinking..." + RESET);
  }
  // Clearing writes 60 blanks and returns to the line start. A frame takes two spaces, the dot, a
  // space, the label and three periods, so "Thinking" needs 15 columns, and a label of up to 53
  // single-width letters is fully wiped.
  EXPECT_EQ(spinner_clear(), "\r" + std::string(60, ' ') + "\r");
}

TEST(Spinner, DrawsAtLeastOneFrameAndClearsItsLineWhenStopped) {
  LogIo io(true);
  Spinner spinner(io, "Thinking");
  // Nothing waits between start and stop, so the first frame must be drawn even when the spinner
  // is stopped at once.
  spinner.stop();
  spinner.stop();  // a second stop does nothing
  const auto log = io.log();
  // How many frames appear depends on timing, so just the first and last entries are compared. The
  // last one being the clear also shows that no frame is drawn after stop() has returned.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "out:" + render_spinner_frame(0, "Thinking"));
  EXPECT_EQ(log.back(), "out:" + spinner_clear());
}

TEST(Spinner, NothingOnOutputThatIsNoTerminal) {
  LogIo io(false);
  { Spinner spinner(io, "Thinking"); }
  // Not even the clearing blanks may appear, since they would end up in redirected output. The log
  // is read after the destructor has run, so its writes would count too.
  EXPECT_TRUE(io.log().empty());
}

TEST(Spinner, WhatARelayPrintsComesAfterTheClearedLine) {
  LogIo io(true);
  Spinner spinner(io, "Thinking");
  // The callback has to run before the relay passes anything on, or the text would land on the
  // spinner's line. It captures the spinner by reference, so the spinner must outlive the relay.
  // Since a repeated stop() does nothing, the callback may run more than once.
  RelayIo relay(io, [&] { spinner.stop(); });
  error_line(relay, "model overloaded");
  relay.outln("after");
  relay.flush();
  const auto log = io.log();
  // The least possible log is one frame, the clear, the error and the last line. The entries are
  // counted from the end because the number of frames varies.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 3], "out:" + spinner_clear());
  EXPECT_EQ(log[log.size() - 2], "err:" + std::string(RED) + "Error: model overloaded" + RESET + "\n");
  EXPECT_EQ(log.back(), "out:after\n");
  // The relay keeps the error text as well as passing it on. failure_description() takes printed
  // text of this form.
  EXPECT_EQ(relay.err_text(), std::string(RED) + "Error: model overloaded" + RESET + "\n");
}

}  // namespace
}  // namespace kiv
