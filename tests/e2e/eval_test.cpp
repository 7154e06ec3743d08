// `kiv eval` against the fake platform: the list, one eval, and a run
// followed with --wait through the platform's successive answers.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// The name is fixed, so a test that expects this line has to run the eval called quality.
const std::string TRIGGERED = c(GREEN, "✓") + " Triggered run for eval " + c(BOLD, "quality") + "\n";
// One line for each answer fetched while waiting: phase("Running") is two spaces, a gray
// "Running…" and a newline.
std::string phase(const std::string& p) { return "  " + c(GRAY, p + "…") + "\n"; }

// Answers the eval's detail path with each of `answers` in turn, the last
// one from then on.
void successive(FakePlatform& platform, const std::string& target, std::vector<Json> answers) {
  // The handler outlives this call, so the counter is shared with it instead of living on the
  // stack. It is atomic because requests need not be served on the test's own thread.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  platform.handler("GET", target, [served, answers = std::move(answers)](const Request&) {
    // The index stops at the last answer: two answers are served as 0, 1, 1, 1 and so on. The list
    // must not be empty, since size() - 1 would wrap around.
    const std::size_t i = std::min(served->fetch_add(1), answers.size() - 1);
    return Response::json(answers[i]);
  });
}

TEST(Eval, BareEvalListsWithoutANamespace) {
  FakePlatform platform;
  KivHome home;
  // The login has the namespace team-a, and the test checks that a bare listing does not send it.
  home.login(platform, "tok-e", "team-a");
  platform.json("GET", "/evals",
                Json::array({{{"name", "quality"}, {"targetAgent", "digest"}, {"lastScore", 0.9}, {"passingFixtures", 9},
                              {"totalFixtures", 10}, {"lastResult", "Pass"}, {"lastRunAt", "2024-05-01T09:30:00Z"}}}));
  const auto r = run_kiv(home, {"eval"});
  ASSERT_EQ(r.status, 0) << r;
  // Cells are padded by hand and joined by one space. "quality" and two spaces fill the 9 columns
  // of NAME, "digest" and four fill the 10 of TARGET, and the rule is 9 + 10 + 50 = 69 wide. The
  // time loses its final Z.
  EXPECT_EQ(r.out, "\n  " + c(AMBER + BOLD, "Evals") + "\n\n" + "  " +
                       c(DIM, "NAME" + sp(5) + " TARGET" + sp(4) + " SCORE" + sp(3) + " PASS/TOTAL" + sp(2) + " RESULT" +
                                  sp(2) + " LAST-RUN") +
                       "\n  " + c(GRAY, rule(9 + 10 + 50)) + "\n  " + c(WHITE, "quality  ") + " digest" + sp(4) +
                       " 0.9" + sp(5) + " 9/10" + sp(8) + " " + c(GREEN, "Pass    ") + " " +
                       c(GRAY, "2024-05-01T09:30:00") + "\n\n");
  // Read before the second run, so the single request is the one of the bare command.
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/evals");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-e");

  // The route without a query still returns one eval. The empty answer below therefore shows that
  // the typed namespace reached the platform.
  platform.json("GET", "/evals?namespace=team-b", Json::array());
  const auto empty = run_kiv(home, {"eval", "ls", "-n", "team-b"});
  ASSERT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(empty.out, "No evals found.\n");
}

TEST(Eval, DescribeShowsTheLatestFixtureResults) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // Target agent, the fixture counts, and the fixture's severity and message are left out on
  // purpose, to fix what the detail view shows for absent values.
  platform.json("GET", "/evals/quality",
                {{"name", "quality"},
                 {"phase", "Passed"},
                 {"lastResult", "Pass"},
                 {"lastScore", 0},
                 {"fixtureResults", {{{"fixture", "f1"}, {"score", 1}, {"result", "Skip"}}}}});
  const auto r = run_kiv(home, {"eval", "describe", "quality"});
  ASSERT_EQ(r.status, 0) << r;
  // Pads the label to 24 columns: "Phase" has 5 letters and gets 19 spaces. Labels must be plain
  // ASCII of at most 24 characters, because size() counts bytes and the subtraction is unsigned.
  const auto field = [](const std::string& l, const std::string& v) { return "  " + l + sp(24 - l.size()) + " " + v + "\n"; };
  // An absent agent is a dash and absent counts are zeros. A last score of 0 is also shown as a
  // dash, while the fixture's score of 1 is printed. In the table an absent severity is a dash
  // padded to 10 columns, but an absent message is an empty gray span.
  EXPECT_EQ(r.out, "\n  " + c(BOLD, "quality") + "  " + c(GRAY, "eval") + "\n\n" + field("Phase", "Passed") +
                       field("Target agent", "—") + field("Last result", c(GREEN, "Pass")) + field("Last score", "—") +
                       field("Pass/Fail/Total", "0 / 0 / 0") + "\n  " + c(DIM, "Fixture results:") + "\n\n  " +
                       c(DIM, "FIXTURE" + sp(2) + " SCORE" + sp(3) + " RESULT" + sp(2) + " SEVERITY" + sp(2) +
                                  " MESSAGE") +
                       "\n  " + c(GRAY, rule(9 + 56)) + "\n  " + c(WHITE, "f1" + sp(7)) + " 1" + sp(7) + " " +
                       c(GRAY, "Skip    ") + " " + c(GRAY, "—" + sp(9)) + " " + c(GRAY, "") + "\n\n");
}

TEST(Eval, RunWithoutWaitTriggersAndPointsAtTheDetail) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/evals/quality/run?namespace=team-b", {{"startedAt", "2024-05-01T09:30:00Z"}});
  const auto r = run_kiv(home, {"eval", "run", "quality", "-n", "team-b"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TRIGGERED + c(GRAY, "  Started at 2024-05-01T09:30:00Z") + "\n" +
                       c(DIM, "  Watch with: kiv eval get quality") + "\n");
  const auto reqs = platform.requests();
  // Without --wait the POST is the only request: the eval's detail is not fetched.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // There is nothing to send, but the body is still a JSON object and not empty.
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(Eval, WaitEndsWithZeroOnPass) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // The answer has no startedAt, so the expected output below has no "Started at" line.
  platform.json("POST", "/evals/quality/run", Json::object());
  successive(platform, "/evals/quality",
             {{{"phase", "Passed"}, {"lastResult", "Pass"}, {"lastScore", 1}, {"passingFixtures", 3}}});
  const auto r = run_kiv(home, {"eval", "run", "quality", "--wait"});
  EXPECT_EQ(r.status, 0) << r;
  // The failing count is absent from the answer and is printed as 0.
  EXPECT_EQ(r.out, TRIGGERED + phase("Passed") + "\n  " + c(BOLD + GREEN, "Pass") + "  score 1  (3 pass / 0 fail)\n");
  // The first answer already holds a result, so the wait ends without asking again.
  EXPECT_EQ(platform.requests("/evals/quality").size(), 1u);
}

TEST(Eval, WaitEndsWithOneOnFailAndNamesTheFailingFixtures) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/evals/quality/run", Json::object());
  // The first answer has a phase but no result, which keeps the wait going. The second one ends
  // it.
  successive(platform, "/evals/quality",
             {{{"phase", "Running"}},
              {{"phase", "Failed"},
               {"lastResult", "Fail"},
               {"lastScore", 0.5},
               {"passingFixtures", 1},
               {"failingFixtures", 1},
               {"fixtureResults",
                {{{"fixture", "tone"}, {"result", "Pass"}}, {{"fixture", "cites"}, {"result", "Fail"}, {"message", "no sources"}}}}}});
  // The timeout has to outlast the pause between two fetches, or the run would end with 2 before
  // it sees the failure.
  const auto r = run_kiv(home, {"eval", "run", "quality", "--wait", "--timeout", "60"});
  EXPECT_EQ(r.status, 1) << r;
  // Each fetched phase gets its own line, and then comes the summary. Only "cites" is listed,
  // because "tone" passed.
  EXPECT_EQ(r.out, TRIGGERED + phase("Running") + phase("Failed") + "\n  " + c(BOLD + RED, "Fail") +
                       "  score 0.5  (1 pass / 1 fail)\n" + "\n  " + c(DIM, "Failing fixtures:") + "\n    " +
                       c(RED, "✗") + " " + c(WHITE, "cites") + "  " + c(GRAY, "no sources") + "\n");
  // A failed eval is a result and not an error of the command, so only the status tells it apart.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(platform.requests("/evals/quality").size(), 2u);
}

TEST(Eval, WaitWithZeroTimeoutEndsWithTwoWithoutFetching) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/evals/quality/run", Json::object());
  // No detail route is set up here: the time is already over before a first fetch.
  const auto r = run_kiv(home, {"eval", "run", "quality", "--wait", "--timeout", "0"});
  // Status 2 keeps a timeout apart from a failed eval, which ends with 1.
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, TRIGGERED + c(YELLOW, "  Timeout after 0s — eval still running.") +
                       "\n  Watch with: kiv eval get quality\n");
  EXPECT_EQ(platform.requests().size(), 1u);
}

TEST(Eval, CtrlCWhileWaitingEndsQuietlyAndLeavesTheRunAlone) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/evals/quality/run", Json::object());
  // The test has to act while the command is still running, so it holds the process instead of
  // using run_kiv.
  KivProcess kiv(home, {"eval", "run", "quality", "--wait"});
  // The signal may go out only once this text is shown. Sent earlier, it could end the command
  // before the run is triggered.
  ASSERT_TRUE(kiv.wait_for_output("Triggered run"));
  kiv.send_signal(SIGINT);
  const auto r = kiv.wait();
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports it.
  EXPECT_EQ(r.status, 130) << r;
  EXPECT_EQ(r.out, TRIGGERED + "\n");
  EXPECT_EQ(r.err, "");
  // The one request is the POST: the interrupt sends nothing to the platform to cancel the run.
  EXPECT_EQ(platform.requests().size(), 1u);
}

TEST(Eval, AFailedTriggerEndsWithOne) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("POST", "/evals/ghost/run", 404, "Eval not found");
  const auto r = run_kiv(home, {"eval", "run", "ghost", "--wait"});
  EXPECT_EQ(r.status, 1) << r;
  // The "Triggered run" line is printed only after the platform accepts the POST, so here standard
  // output stays empty and no waiting begins.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c(RED, "Error: Eval not found") + "\n");
}

}  // namespace
}  // namespace kivtest
