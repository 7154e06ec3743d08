// `kiv delete` against the fake platform: the DELETE that each kind of type
// word sends, the lines around it, and a refusal.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

std::string lines(const std::string& type, const std::string& name) {
  return "Deleting " + type + " " + BOLD + name + RESET + "...\n" + GREEN + "✓" + RESET + " " + name + " deleted.\n";
}

TEST(Delete, TypeWordsAndShortWords) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-1");
  const struct {
    std::vector<std::string> args;
    std::string target;
    std::string out;
  } cases[] = {
      {{"delete", "MP", "anthropic"}, "/model-providers/anthropic", lines("mp", "anthropic")},
      {{"delete", "kivfile", "report"}, "/files/report", lines("kivfile", "report")},
      {{"delete", "pf", "report"}, "/files/report", lines("pf", "report")},
      {{"delete", "session", "s1"}, "/agents/s1", lines("session", "s1")},
      {{"delete", "secret", "s1", "-n", "team-a"}, "/secrets/s1?namespace=team-a", lines("secret", "s1")},
      {{"delete", "agent", "a1"}, "/agents/a1", lines("agent", "a1")},
      {{"delete", "AG", "a1"}, "/agents/a1", lines("ag", "a1")},
      {{"delete", "model", "claude-sonnet-4-6"}, "/models/claude-sonnet-4-6", lines("model", "claude-sonnet-4-6")},
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    platform.json("DELETE", c.target, {{"deleted", true}});
    const auto r = run_kiv(home, c.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  }
}

TEST(Delete, ARefusalLeavesTheProgressLineAndNoTick) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("DELETE", "/agents/ghost", 404, Json("Agent ghost not found"));
  const auto r = run_kiv(home, {"delete", "agent", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Deleting agent " + BOLD + "ghost" + RESET + "...\n");
  EXPECT_EQ(r.err, RED + "Error: Agent ghost not found" + RESET + "\n");
}

TEST(Delete, AWordThatIsNoTypeWordIsAUsageErrorAndDeletesNothing) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  const std::string words =
      "Type words: agent, session, model, model-provider, provider, secret, skill, file, memory "
      "(an agent: kiv delete agent <name>)";
  const struct {
    std::vector<std::string> args;
    std::string word;  // as typed
  } cases[] = {
      {{"delete", "agents", "weird1"}, "agents"},  // a plural
      {{"delete", "scratch", "other"}, "scratch"},  // an agent's name alone
      {{"delete", "Guard", "g1"}, "Guard"},
      {{"delete", "modelbinding", "m", "-n", "team-a"}, "modelbinding"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RED + "Error: unknown type '" + c.word + "'. " + words + RESET + "\n");
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST(Delete, BothOperandsAreRequired) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"delete"}, {"delete", "agent"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
