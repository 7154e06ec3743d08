// `-o json|yaml|name` on the detail views outside `kiv get`: the one answer
// the view is built from, as data, with no styles, titles or hints, on a
// terminal too; a refused format before any call.
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

struct DetailView {
  std::vector<std::string> args;  // without -o
  std::string target;             // the one request the view makes
  Json answer;                    // member order and number-like texts the output must keep
  std::string json, yaml, name;
};

std::vector<DetailView> views() {
  return {
      {{"access-key", "show", "ci-bot"},
       "/access-keys/ci-bot",
       {{"name", "ci-bot"}, {"namespace", "team-a"}, {"providers", {"github"}}, {"expiresAt", "2026-07-01"}},
       "{\n  \"name\": \"ci-bot\",\n  \"namespace\": \"team-a\",\n  \"providers\": [\n    \"github\"\n  ],\n"
       "  \"expiresAt\": \"2026-07-01\"\n}\n",
       "name: ci-bot\nnamespace: team-a\nproviders:\n  - github\nexpiresAt: \"2026-07-01\"\n",
       "access-key/ci-bot\n"},
      {{"eval", "get", "quality"},
       "/evals/quality",
       {{"phase", "Passed"}, {"name", "quality"}, {"lastScore", 0.5}, {"lastResult", "yes"}},
       "{\n  \"phase\": \"Passed\",\n  \"name\": \"quality\",\n  \"lastScore\": 0.5,\n  \"lastResult\": \"yes\"\n}\n",
       "phase: Passed\nname: quality\nlastScore: 0.5\nlastResult: \"yes\"\n",
       "eval/quality\n"},
      {{"anomalies", "show", "digest-x7k2"},
       "/anomalies/digest-x7k2",
       {{"run_id", "digest-x7k2"}, {"diff", {{"anomalous", true}, {"reasons", {"novel host"}}}}, {"judge", nullptr}},
       "{\n  \"run_id\": \"digest-x7k2\",\n  \"diff\": {\n    \"anomalous\": true,\n    \"reasons\": [\n"
       "      \"novel host\"\n    ]\n  },\n  \"judge\": null\n}\n",
       "run_id: digest-x7k2\ndiff:\n  anomalous: true\n  reasons:\n    - novel host\njudge: null\n",
       "anomaly/digest-x7k2\n"},
  };
}

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

class DetailOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& v : views()) platform.json("GET", v.target, v.answer);
    platform.allow_unused_routes();
    home.login(platform);
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(DetailOutput, EachFormatIsTheOneAnswerAsData) {
  for (const auto& v : views()) {
    for (const auto& [option, format, expected] : {std::tuple{"-o", "json", v.json},
                                                   {"--output", "yaml", v.yaml},
                                                   {"-o", "name", v.name}}) {
      platform.clear_requests();
      const auto r = run_kiv(home, with(v.args, {option, format}));
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, expected) << ::testing::PrintToString(v.args) << " " << format;
      EXPECT_EQ(r.err, "");
      ASSERT_EQ(platform.requests().size(), 1u);
      EXPECT_EQ(platform.requests()[0].method + " " + platform.requests()[0].target, "GET " + v.target);
    }
  }
}

TEST_F(DetailOutput, EveryAliasOfTheEvalDetailTakesIt) {
  for (const char* action : {"describe", "show"}) {
    const auto r = run_kiv(home, {"eval", action, "quality", "-o", "name"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "eval/quality\n") << action;
  }
}

TEST_F(DetailOutput, OnATerminalTooThereAreNoStyles) {
  for (const auto& v : views()) {
    const auto r = run_kiv(home, with(v.args, {"-o", "yaml"}), {.pty = true});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(without_cr(r.out), v.yaml);
  }
}

TEST_F(DetailOutput, AnUnknownFormatIsAUsageErrorBeforeAnyCall) {
  for (const auto& v : views()) {
    const auto r = run_kiv(home, with(v.args, {"-o", "wide"}));
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    for (const char* format : {"json", "yaml", "name"}) EXPECT_NE(r.err.find(format), std::string::npos) << r;
  }
  // The anomaly view's own --format is a second answer to the same question.
  const auto r = run_kiv(home, {"anomalies", "show", "digest-x7k2", "--format", "json", "-o", "yaml"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--format"), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(DetailOutput, WithoutTheOptionTheViewsStayStyled) {
  for (const auto& v : views()) {
    const auto r = run_kiv(home, v.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find('\x1b'), std::string::npos) << ::testing::PrintToString(v.args);
  }
}

}  // namespace
}  // namespace kivtest
