// Evals: the dash rule, the list and detail views, the lines of a run, and
// the wait loop driven by a clock and a sleep of the test's own.
#include <gtest/gtest.h>

#include "commands/observability/eval.hpp"
#include "commands/observability/eval_view.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE, kivtest::expected::AMBER, kivtest::expected::GRAY;

TEST(EvalDash, AbsentEmptyAndZeroShowTheDash) {
  struct Case {
    Json value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {Json(), "—"},         {Json(""), "—"},     {Json(0), "—"},       {Json(0.0), "—"},
      {Json(false), "—"},    {Json::array(), "—"}, {Json(0.85), "0.85"}, {Json(1), "1"},
      {Json(1.0), "1.0"},    {Json("Pass"), "Pass"}, {Json("a\tb"), "a b"},
  };
  for (const auto& k : cases) EXPECT_EQ(_dash(k.value), k.shown) << k.value.dump();
}

// Three rows: a complete one, one with a zero score, and one with empty texts. The total is read
// from its own field and not summed, so the row with 3 failing fixtures and no total shows 0/0.
TEST(EvalList, Table) {
  // Pass is green, Fail red and other results such as Running gray.
  const Json records = Json::array({
      {{"name", "digest-quality"},
       {"targetAgent", "digest"},
       {"lastScore", 0.92},
       {"passingFixtures", 11},
       {"totalFixtures", 12},
       {"lastResult", "Pass"},
       {"lastRunAt", "2024-05-01T09:30:00.123Z"}},
      {{"name", "x"}, {"lastScore", 0}, {"lastResult", "Fail"}, {"failingFixtures", 3}},
      {{"name", "y"}, {"targetAgent", ""}, {"lastResult", "Running"}, {"lastRunAt", ""}},
  });
  // NAME: 14 + 2; TARGET: at least 8, + 2.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Evals") + "\n\n" + "  " +
      c(DIM, "NAME" + sp(12) + " TARGET" + sp(4) + " SCORE" + sp(3) + " PASS/TOTAL" + sp(2) + " RESULT" + sp(2) +
                 " LAST-RUN") +
      "\n" + "  " + c(GRAY, rule(16 + 10 + 50)) + "\n" + "  " + c(WHITE, "digest-quality  ") + " digest" + sp(4) +
      " 0.92" + sp(4) + " 11/12" + sp(7) + " " + c(GREEN, "Pass" + sp(4)) + " " + c(GRAY, "2024-05-01T09:30:00") + "\n" +
      "  " + c(WHITE, "x" + sp(15)) + " —" + sp(9) + " —" + sp(7) + " 0/0" + sp(9) + " " + c(RED, "Fail" + sp(4)) +
      " " + c(GRAY, "—") + "\n" + "  " + c(WHITE, "y" + sp(15)) + " —" + sp(9) + " —" + sp(7) + " 0/0" + sp(9) +
      " " + c(GRAY, "Running ") + " " + c(GRAY, "—") + "\n" + "\n";
  EXPECT_EQ(render_eval_list(records), expected);
}

// The name column cannot shrink below its heading: NAME has 4 characters plus 2, although the name
// has one. The target has 19 characters plus 2, so the rule is 6 + 21 + 50 wide.
TEST(EvalList, WidthsFollowTheLongestNameAndTarget) {
  const Json records = Json::array({{{"name", "a"}, {"targetAgent", "a-rather-long-agent"}}});
  const std::string out = render_eval_list(records);
  EXPECT_NE(out.find(DIM + std::string("NAME  ") + " TARGET" + sp(15) + " SCORE "), std::string::npos) << out;
  EXPECT_NE(out.find(c(GRAY, rule(6 + 21 + 50))), std::string::npos);
}

// An object without items must come through as an empty list, so both calls give the same line.
TEST(EvalList, Empty) {
  EXPECT_EQ(render_eval_list(Json::array()), "No evals found.\n");
  EXPECT_EQ(render_eval_list(_eval_records(Json::object())), "No evals found.\n");
  EXPECT_EQ(_eval_records(Json{{"items", {1}}}).size(), 1u);
}

// A detail line: two spaces of indent and the label padded to 24 columns. A longer label would
// wrap the unsigned subtraction.
std::string field(const std::string& label, const std::string& value) {
  return "  " + label + sp(24 - label.size()) + " " + value + "\n";
}

// The phase and the last result are independent fields; here the phase is Passed while the result
// is Fail, and both must show unchanged.
TEST(EvalDetail, WholeEval) {
  const Json eval = {
      {"name", "digest-quality"},
      {"targetAgent", "digest"},
      {"phase", "Passed"},
      {"lastResult", "Fail"},
      {"lastScore", 0.5},
      {"passingFixtures", 1},
      {"failingFixtures", 1},
      {"totalFixtures", 3},
      {"lastRunAt", "2024-05-01T09:30:00Z"},
      {"lastRunDurationSeconds", 12.5},
      {"schedule", "0 6 * * *"},
      {"judge", {{"model", "claude-sonnet"}}},
      {"message", "1 fixture failed"},
      {"fixtureResults",
       {{{"fixture", "summary-length"}, {"score", 1}, {"result", "Pass"}, {"severity", "low"}, {"message", "ok"}},
        {{"fixture", "cites"}, {"score", 0}, {"result", "Fail"}, {"severity", "high"}, {"message", std::string(70, 'm')}},
        {{"fixture", "x"}, {"result", "Skip"}}}},
  };
  // The last run keeps its full timestamp, where the list cuts it to 19 characters. In the fixture
  // table the score follows the dash rule, so the 0 of cites shows as a dash, and the message is
  // cut at 60 of its 70 characters. A missing severity shows a dash, but a missing message stays
  // blank.
  const std::string expected =
      "\n  " + c(BOLD, "digest-quality") + "  " + c(GRAY, "eval") + "\n\n" + field("Phase", "Passed") +
      field("Target agent", "digest") + field("Last result", c(RED, "Fail")) + field("Last score", "0.5") +
      field("Pass/Fail/Total", "1 / 1 / 3") + field("Last run", "2024-05-01T09:30:00Z") +
      field("Run duration", "12.5s") + field("Schedule", "0 6 * * *") + field("Judge model", "claude-sonnet") +
      field("Message", "1 fixture failed") + "\n  " + c(DIM, "Fixture results:") + "\n\n" + "  " +
      c(DIM, "FIXTURE" + sp(9) + " SCORE" + sp(3) + " RESULT" + sp(2) + " SEVERITY" + sp(2) + " MESSAGE") + "\n" + "  " +
      c(GRAY, rule(16 + 56)) + "\n" + "  " + c(WHITE, "summary-length  ") + " 1" + sp(7) + " " +
      c(GREEN, "Pass" + sp(4)) + " " + c(GRAY, "low" + sp(7)) + " " + c(GRAY, "ok") + "\n" + "  " +
      c(WHITE, "cites" + sp(11)) + " —" + sp(7) + " " + c(RED, "Fail" + sp(4)) + " " + c(GRAY, "high" + sp(6)) + " " +
      c(GRAY, std::string(60, 'm')) + "\n" + "  " + c(WHITE, "x" + sp(15)) + " —" + sp(7) + " " +
      c(GRAY, "Skip" + sp(4)) + " " + c(GRAY, "—" + sp(9)) + " " + c(GRAY, "") + "\n" + "\n";
  EXPECT_EQ(render_eval(eval, "digest-quality"), expected);
}

// The first five fields are printed even without a value. Last run, duration, schedule, judge
// model, message and the fixture table disappear instead. The heading takes the name asked for
// when the answer has none.
TEST(EvalDetail, SparseEval) {
  const std::string expected = "\n  " + c(BOLD, "asked") + "  " + c(GRAY, "eval") + "\n\n" + field("Phase", "—") +
                               field("Target agent", "—") + field("Last result", "—") + field("Last score", "—") +
                               field("Pass/Fail/Total", "0 / 0 / 0") + "\n";
  EXPECT_EQ(render_eval(Json::object(), "asked"), expected);
  // Zero, empty text, a judge without a model and an empty fixture list must count as absent,
  // giving the same output as the empty object.
  EXPECT_EQ(render_eval(Json{{"lastScore", 0}, {"lastRunDurationSeconds", 0}, {"schedule", ""}, {"judge", {{"x", 1}}},
                             {"fixtureResults", Json::array()}},
                        "asked"),
            expected);
  EXPECT_EQ(render_eval(Json{{"lastResult", "Pass"}}, "a").find(field("Last result", c(GREEN, "Pass"))) != std::string::npos,
            true);
}

// The separate pieces of text a run prints, tested here without the loop that puts them together.
TEST(EvalRunLines, TriggeredOutcomeAndTimeout) {
  EXPECT_EQ(render_eval_triggered("q", Json{{"startedAt", "2024-05-01T09:30:00Z"}}),
            c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "q") + "\n" + c(GRAY, "  Started at 2024-05-01T09:30:00Z") +
                "\n");
  // The answer to the trigger may be something other than an object. The run has started by then,
  // so the renderer must cope with a list or a text and simply leave out the start time.
  for (const Json& answer : {Json::object(), Json{{"startedAt", ""}}, Json::array({1}), Json("started")})
    EXPECT_EQ(render_eval_triggered("q", answer), c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "q") + "\n");
  EXPECT_EQ(render_eval_watch_hint("q"), c(DIM, "  Watch with: kiv eval get q") + "\n");
  EXPECT_EQ(render_eval_phase("Running"), "  " + c(GRAY, "Running…") + "\n");
  EXPECT_EQ(render_eval_timeout(300, "q"),
            c(YELLOW, "  Timeout after 300s — eval still running.") + "\n  Watch with: kiv eval get q\n");

  // Missing counts read as 0. The failing-fixtures block appears when a fixture has the result
  // Fail.
  EXPECT_EQ(render_eval_outcome(Json{{"lastResult", "Pass"}, {"lastScore", 1.0}, {"passingFixtures", 2}}),
            "\n  " + c((std::string(BOLD) + GREEN).c_str(), "Pass") + "  score 1.0  (2 pass / 0 fail)\n");
  // The passing fixture is left out of the block, and the message is cut at 80 of its 90
  // characters, later than the 60 of the detail view.
  EXPECT_EQ(render_eval_outcome(Json{{"lastResult", "Fail"},
                                     {"passingFixtures", 1},
                                     {"failingFixtures", 1},
                                     {"fixtureResults",
                                      {{{"fixture", "a"}, {"result", "Pass"}, {"message", "fine"}},
                                       {{"fixture", "b"}, {"result", "Fail"}, {"message", std::string(90, 'w')}}}}}),
            "\n  " + c((std::string(BOLD) + RED).c_str(), "Fail") + "  score —  (1 pass / 1 fail)\n" + "\n  " +
                c(DIM, "Failing fixtures:") + "\n" + "    " + c(RED, "✗") + " " + c(WHITE, "b") + "  " +
                c(GRAY, std::string(80, 'w')) + "\n");
  // Only an absent score reads as the dash here.
  EXPECT_NE(render_eval_outcome(Json{{"lastResult", "Fail"}, {"lastScore", 0}}).find("score 0  ("), std::string::npos);
}

// ── the wait loop ───────────────────────────────────────────────────────

// The platform's answer to each poll; an empty text is a failed fetch.
struct Wait {
  testing_run::InProcess k;
  StringIo io;
  // Built from io and k, so it must stay declared below them: members are initialised in the order
  // of their declaration.
  Deps deps{io, k.http, k.env};
  // The test's clock. It moves in the sleep function alone, so the tests take no real time and the
  // moment of each poll is exact.
  std::chrono::steady_clock::time_point now{};
  // The length of each sleep the loop asked for; its size also tells which answer is due.
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> answers;
  bool interrupt_at_end = false;  // Ctrl-C in the sleep after the last answer
  // Starts from the real functions; the constructor then replaces the clock and the sleep.
  Pacing pacing = real_pacing();

  // The lambdas capture this, so a Wait must not be copied or moved once it is built.
  Wait() {
    k.login();
    k.http.json("POST", "/evals/q/run", R"({"startedAt": "2024-05-01T09:30:00Z"})");
    pacing.now = [this] { return now; };
    // Each sleep scripts the answer for the poll that follows it: the first sleep makes the size 1
    // and puts answers[0] in place. This works because the loop sleeps before it polls. Returning
    // false tells the loop that the sleep was interrupted.
    pacing.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
      if (sleeps.size() > answers.size()) {
        if (interrupt_at_end) return false;
        // Without this a loop that polls too long would look like a Ctrl-C; the recorded failure
        // keeps the two apart, and returning false still ends the loop.
        ADD_FAILURE() << "polled more often than scripted";
        return false;
      }
      const std::string& a = answers[sleeps.size() - 1];
      if (a.empty()) {
        // The error text of the answer is what the loop has to report on stderr.
        k.http.json("GET", "/evals/q", R"({"detail": "busy"})", 503);
      } else {
        k.http.json("GET", "/evals/q", a);
      }
      return true;
    };
  }

  // Runs the command and turns its way of ending into a number: a status is thrown as ExitRequest,
  // and a plain return counts as 0.
  int run(int timeout = 600) {
    try {
      cmd_eval(EvalOptions{.eval_action = "run", .eval_name = "q", .wait = true, .timeout = timeout}, deps, pacing);
    } catch (const ExitRequest& e) {
      return e.status;
    }
    return 0;
  }
  std::string out() { return io.out_text(); }
  // Counts the fetches alone; the POST that starts the run is in the same list of requests.
  std::size_t polls() const {
    std::size_t n = 0;
    for (const auto& r : k.http.requests()) n += r.method == "GET";
    return n;
  }
};

// What a waiting run prints first. The "Watch with" hint is missing on purpose: it belongs to runs
// that do not wait, as the command test further down shows.
const std::string TRIGGERED =
    c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "q") + "\n" + c(GRAY, "  Started at 2024-05-01T09:30:00Z") + "\n";

// A phase line as the loop prints it, for comparison with the whole output.
std::string phase(const std::string& p) { return "  " + c(GRAY, p + "…") + "\n"; }

// Three polls but two phase lines, because a phase is printed when it differs from the one before.
TEST(EvalWait, RunningRunningPassedPrintsEachPhaseOnceAndEndsWithZero) {
  Wait w;
  w.answers = {R"({"phase": "Running"})", R"({"phase": "Running"})",
               R"({"phase": "Passed", "lastResult": "Pass", "lastScore": 0.9, "passingFixtures": 2})"};
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.out(), TRIGGERED + phase("Running") + phase("Passed") + "\n  " +
                         c((std::string(BOLD) + GREEN).c_str(), "Pass") + "  score 0.9  (2 pass / 0 fail)\n");
  // Three sleeps of three seconds for three polls: the loop waits before the first fetch too.
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds{3}));
  EXPECT_EQ(w.polls(), 3u);
  // The first recorded request is the trigger, sent with an empty JSON object as its body.
  EXPECT_EQ(w.k.http.requests()[0].body, "{}");
}

// The outcome and the failing fixtures are drawn from the same answer that ended the wait, so a
// single scripted answer is enough.
TEST(EvalWait, AFailedRunListsItsFailingFixturesAndEndsWithOne) {
  Wait w;
  w.answers = {R"({"phase": "Failed", "lastResult": "Fail", "lastScore": 0.5, "passingFixtures": 1, "failingFixtures": 1,
                   "fixtureResults": [{"fixture": "a", "result": "Pass"}, {"fixture": "b", "result": "Fail", "message": "too long"}]})"};
  EXPECT_EQ(w.run(), 1);
  EXPECT_EQ(w.out(), TRIGGERED + phase("Failed") + "\n  " + c((std::string(BOLD) + RED).c_str(), "Fail") +
                         "  score 0.5  (1 pass / 1 fail)\n" + "\n  " + c(DIM, "Failing fixtures:") + "\n    " +
                         c(RED, "✗") + " " + c(WHITE, "b") + "  " + c(GRAY, "too long") + "\n");
}

// The phase can turn to Passed before the result is there. Ending then would leave the exit status
// without a basis, so the loop needs both, and an empty result counts as none. The unchanged phase
// is still printed once.
TEST(EvalWait, ATerminalPhaseWithoutAResultKeepsPolling) {
  Wait w;
  w.answers = {R"({"phase": "Passed"})", R"({"phase": "Passed", "lastResult": ""})",
               R"({"phase": "Passed", "lastResult": "Pass"})"};
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.polls(), 3u);
  EXPECT_EQ(w.out(), TRIGGERED + phase("Passed") + "\n  " + c((std::string(BOLD) + GREEN).c_str(), "Pass") +
                         "  score —  (0 pass / 0 fail)\n");
}

// The status is 0 for Pass alone; a result the client does not know, such as Error, must not look
// like success to a script.
TEST(EvalWait, AnyResultButPassEndsWithOne) {
  Wait w;
  w.answers = {R"({"phase": "Failed", "lastResult": "Error"})"};
  EXPECT_EQ(w.run(), 1);
}

// The second poll fails with 503. It costs one error line and neither ends the wait nor changes
// the phase last printed.
TEST(EvalWait, FailedFetchesAreReportedAndTheWaitGoesOn) {
  Wait w;
  w.answers = {R"({"phase": "Pending"})", "", R"({})", R"({"phase": "Passed", "lastResult": "Pass"})"};
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.io.err_text(), c(RED, "Error: busy") + "\n");
  // An absent phase reads as empty and is a change of its own.
  EXPECT_EQ(w.out().substr(0, TRIGGERED.size() + phase("Pending").size() + phase("").size()),
            TRIGGERED + phase("Pending") + phase(""));
}

// The loop tests the time at 0, 3, 6 and 9 seconds and goes on; at 12 it is past the limit of 10.
// A fifth sleep would run out of answers and fail the test.
TEST(EvalWait, TimesOutOnTheMonotonicClock) {
  Wait w;
  w.answers = {R"({"phase": "Running"})", R"({"phase": "Running"})", R"({"phase": "Running"})",
               R"({"phase": "Running"})"};
  EXPECT_EQ(w.run(10), 2);
  // Tested before each sleep: polls at 3, 6, 9 and 12 seconds.
  EXPECT_EQ(w.polls(), 4u);
  EXPECT_EQ(w.out(), TRIGGERED + phase("Running") + c(YELLOW, "  Timeout after 10s — eval still running.") +
                         "\n  Watch with: kiv eval get q\n");
}

// The limit is tested before the first sleep, so nothing is fetched. The run has been triggered
// all the same, which is why the hint how to watch it follows.
TEST(EvalWait, ZeroOrNegativeTimeoutEndsAtOnceWithoutFetching) {
  for (int timeout : {0, -5}) {
    Wait w;
    EXPECT_EQ(w.run(timeout), 2);
    EXPECT_TRUE(w.sleeps.empty());
    EXPECT_EQ(w.polls(), 0u);
    EXPECT_EQ(w.out(), TRIGGERED + c(YELLOW, "  Timeout after " + std::to_string(timeout) + "s — eval still running.") +
                           "\n  Watch with: kiv eval get q\n");
  }
}

// The second sleep is interrupted. The loop ends the line with a newline, prints no error, and
// uses 130, the shell's customary 128 plus signal number 2.
TEST(EvalWait, CtrlCEndsQuietlyWithOneThirty) {
  Wait w;
  w.answers = {R"({"phase": "Running"})"};
  w.interrupt_at_end = true;
  EXPECT_EQ(w.run(), 130);
  EXPECT_EQ(w.out(), TRIGGERED + phase("Running") + "\n");
  EXPECT_EQ(w.io.err_text(), "");
}

// A platform that is slow to answer: Ctrl-C arrives while a poll is pending.
class InterruptedHttp final : public HttpClient {
 public:
  // Keeps a reference, so the wrapped client must outlive this one.
  explicit InterruptedHttp(HttpClient& inner) : inner_(inner) {}
  std::unique_ptr<HttpStream> open(const HttpRequest& req) override {
    // Only the fetches are interrupted. The POST has to reach the inner client, or the command
    // would end before its wait begins.
    if (req.method == "GET") throw Interrupted{};
    return inner_.open(req);
  }

 private:
  HttpClient& inner_;
};

// The same ending by another route: here an exception out of the HTTP client, above a sleep that
// returned false.
TEST(EvalWait, CtrlCDuringAPollEndsTheSameWay) {
  Wait w;
  w.answers = {R"({"phase": "Running"})"};
  InterruptedHttp http(w.k.http);
  // Shares the io and the environment of w but puts the interrupting client in place of the
  // scripted one.
  Deps deps{w.io, http, w.k.env};
  try {
    cmd_eval(EvalOptions{.eval_action = "run", .eval_name = "q", .wait = true}, deps, w.pacing);
    // Reached when the command returns without throwing; the catch below would otherwise be
    // skipped unnoticed.
    FAIL() << "the wait ended by itself";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 130);
  }
  // No phase line, since no poll brought an answer; the closing newline is still there.
  EXPECT_EQ(w.io.out_text(), TRIGGERED + "\n");
}

// ── whole command lines ─────────────────────────────────────────────────

using testing_run::InProcess;

// ls stands for list, and describe and show for get; each must lead to the same target as the
// plain word.
TEST(EvalCommand, ActionsAliasesAndPaths) {
  InProcess k;
  k.login();
  // Scripted once before the loop. An answer stays available after use: the bare list is fetched
  // twice, and the run is triggered again below.
  k.http.json("GET", "/evals", "[]");
  k.http.json("GET", "/evals?namespace=team-b", "[]");
  k.http.json("GET", "/evals/q", R"({"name": "q"})");
  k.http.json("GET", "/evals/q?namespace=team-b", R"({"name": "q"})");
  k.http.json("POST", "/evals/q/run?namespace=team-b", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"eval"}, "/evals"},
      {{"eval", "list"}, "/evals"},
      {{"eval", "ls", "-n", "team-b"}, "/evals?namespace=team-b"},
      {{"eval", "get", "q"}, "/evals/q"},
      {{"eval", "describe", "q"}, "/evals/q"},
      {{"eval", "show", "q", "--namespace", "team-b"}, "/evals/q?namespace=team-b"},
      {{"eval", "run", "q", "-n", "team-b"}, "/evals/q/run?namespace=team-b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.run(c.args), 0) << k.err();
    ASSERT_FALSE(k.http.requests().empty());
    EXPECT_EQ(k.http.requests().back().target, c.target);
  }
  // Repeated outside the loop, where the colour helper is no longer hidden by the loop variable.
  // The answer is an empty object, so the start time is left out and the hint to watch follows.
  EXPECT_EQ(k.run({"eval", "run", "q", "-n", "team-b"}), 0);
  EXPECT_EQ(k.out(), c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "q") + "\n" +
                         c(DIM, "  Watch with: kiv eval get q") + "\n");
  // A missing name, a timeout that is no number and a name that would leave the path all end with
  // the usage status 2.
  EXPECT_EQ(k.run({"eval", "get"}), 2);
  EXPECT_EQ(k.run({"eval", "run", "q", "--timeout", "soon"}), 2);
  EXPECT_EQ(k.run({"eval", "get", ".."}), 2);
}

// The same zero timeout through the parser, showing that both options reach the handler. The real
// clock and sleep are in place here, and a limit of 0 keeps the test from waiting on them.
TEST(EvalCommand, WaitWithZeroTimeoutThroughTheTree) {
  InProcess k;
  k.login();
  k.http.json("POST", "/evals/q/run", "{}");
  EXPECT_EQ(k.run({"eval", "run", "q", "--wait", "--timeout", "0"}), 2);
  // The trigger is the one request; no poll follows it.
  EXPECT_EQ(k.http.requests().size(), 1u);
  EXPECT_EQ(k.out(), c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "q") + "\n" +
                         c(YELLOW, "  Timeout after 0s — eval still running.") + "\n  Watch with: kiv eval get q\n");
}

}  // namespace
}  // namespace kiv
