// The variables a shell session sets for every command: NO_COLOR and
// TERM=dumb (no styles), KIV_CONTEXT and KIV_NAMESPACE (which connection and
// namespace, for one command, the configuration file untouched).
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

// The text with every CSI sequence taken out.
std::string unstyled(const std::string& s) {
  // An escape byte without a bracket after it is kept, and a sequence that never reaches its final
  // byte takes the rest of the text with it.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // j starts past the two opening bytes and runs to the final byte, the first one from '@' to
      // '~'. For \x1b[31mE it passes '3' and '1' and stops at the 'm', index 4.
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= '@' && s[j] <= '~')) ++j;
      // The loop's own ++i then steps over the final byte, so the next one read is the E at index
      // 5.
      i = j;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

TEST(Environment, NoColorAndADumbTerminalTurnEveryStyleOff) {
  FakePlatform platform;
  KivHome logged_out, home;
  home.login(platform);
  const Json entry = {{"path", "/a.md"}, {"sizeBytes", 3}, {"contentSha256", "abcdef0123456789"}};
  platform.json("GET", "/memories/m/entries", {{"entries", Json::array({entry})}});
  platform.error("GET", "/memories/gone/entries", 404, Json("Memory gone not found"));
  const struct {
    const KivHome* home;
    std::vector<std::string> args;
  } commands[] = {
      {&logged_out, {}},                             // the home screen, not logged in
      {&home, {}},                                   // and connected
      {&home, {"memory", "ls", "m"}},                // a coloured table
      {&home, {"memory", "ls", "gone"}},             // an error line
      {&home, {"delete", "agents", "x"}},            // a usage error found by a handler
      {&home, {"context", "list"}},
  };
  const struct {
    Env env;
    bool styled;
  } cases[] = {
      {{}, true},
      {{{"NO_COLOR", "1"}}, false},
      {{{"NO_COLOR", "0"}}, false},  // any value that is not empty
      {{{"NO_COLOR", ""}}, true},
      {{{"TERM", "dumb"}}, false},
      {{{"TERM", "xterm-256color"}}, true},
  };
  for (const auto& cmd : commands) {
    // The reference is a run with no variables given. The cases are compared with it, so the test
    // needs no copy of any command's text.
    const auto styled = run_kiv(*cmd.home, cmd.args);
    ASSERT_NE(styled.out + styled.err, unstyled(styled.out + styled.err)) << styled;  // there are styles to drop
    for (const auto& c : cases) {
      const auto r = run_kiv(*cmd.home, cmd.args, {.env = c.env});
      // c.env[0] is read only when the list has an entry. The cases set one variable at most, so
      // this label names the whole case.
      const std::string what = (cmd.args.empty() ? std::string("kiv") : cmd.args[0]) + " with " +
                               (c.env.empty() ? "nothing" : c.env[0].first + "=" + c.env[0].second);
      // Dropping styles must not change the result, so the failing commands keep their status too.
      EXPECT_EQ(r.status, styled.status) << what;
      if (c.styled) {
        EXPECT_EQ(r.out, styled.out) << what;
        EXPECT_EQ(r.err, styled.err) << what;
      } else {
        // Only the escape sequences may differ: each stream, taken by itself, must equal the
        // reference with them cut out.
        EXPECT_EQ(r.out, unstyled(styled.out)) << what;
        EXPECT_EQ(r.err, unstyled(styled.err)) << what;
      }
    }
  }
}

// Both contexts point at the same fake platform, so only the token a request carries, or the
// namespace shown, tells which one was used.
class ContextVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write_config({{"version", 1},
                       {"contexts",
                        {{"dev", {{"url", platform.url()}, {"token", "tok-dev"}, {"namespace", "team-a"}}},
                         {"prod", {{"url", platform.url()}, {"token", "tok-prod"}, {"namespace", "*"}}}}},
                       {"currentContext", "dev"}});
    // Kept as the file stood before any run, to show later that a command left its text alone.
    config = home.config_text();
    // Some tests here end before any request is sent, so the route below may stay unused.
    platform.allow_unused_routes();
    // The route has no query, yet the tests also expect it to answer targets with
    // ?namespace=team-b added.
    platform.json("GET", "/memories/m/entries", Json::array());
  }
  FakePlatform platform;
  KivHome home;
  std::string config;
};

TEST_F(ContextVariables, KivContextChoosesTheConnectionForOneCommand) {
  const struct {
    Env env;
    std::string token;
  } cases[] = {
      {{}, "Bearer tok-dev"},
      {{{"KIV_CONTEXT", "prod"}}, "Bearer tok-prod"},
      {{{"KIV_CONTEXT", ""}}, "Bearer tok-dev"},  // empty: as if unset
  };
  for (const auto& c : cases) {
    // Requests pile up over the loop. Clearing them lets each case expect exactly one and read it
    // as reqs[0].
    platform.clear_requests();
    const auto r = run_kiv(home, {"memory", "ls", "m"}, {.env = c.env});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "No entries found.\n");
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), c.token);
    EXPECT_EQ(home.config_text(), config);
  }
  // The home screen shows the connection in use.
  const auto r = run_kiv(home, {}, {.env = {{"KIV_CONTEXT", "prod"}}});
  ASSERT_EQ(r.status, 0) << r;
  // The namespace "*" of prod is shown as all, while dev has team-a, so this text shows that the
  // variable was obeyed.
  EXPECT_NE(r.out.find("namespace: all (admin)"), std::string::npos) << r;
  EXPECT_EQ(home.config_text(), config);
}

TEST_F(ContextVariables, AnUnknownKivContextIsAnErrorNamingTheVariable) {
  // The empty list is the bare command: the home screen must refuse an unknown context just as
  // memory ls does.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"memory", "ls", "m"}, {}}) {
    platform.clear_requests();
    const auto r = run_kiv(home, args, {.env = {{"KIV_CONTEXT", "staging"}}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\x1b[31mError: context 'staging' (from KIV_CONTEXT) not found.\x1b[0m\n");
    // The error comes before any request, so nothing is sent with the current context's token
    // instead.
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_EQ(home.config_text(), config);
  }
}

TEST_F(ContextVariables, KivNamespaceStandsForAnUntypedNamespaceOption) {
  platform.json("GET", "/secrets", Json::array());
  // A typed -n wins over the variable. An empty variable adds no query at all, even though the dev
  // context has the namespace team-a. The namespace comes before the command's own parameters, as
  // in ?namespace=team-b&depth=1, and it still applies when KIV_CONTEXT picks prod, whose own
  // namespace is "*".
  const struct {
    std::vector<std::string> args;
    Env env;
    std::string target;
  } cases[] = {
      {{"memory", "ls", "m"}, {{"KIV_NAMESPACE", "team-b"}}, "/memories/m/entries?namespace=team-b"},
      {{"memory", "ls", "m", "-n", "team-c"}, {{"KIV_NAMESPACE", "team-b"}}, "/memories/m/entries?namespace=team-c"},
      {{"memory", "ls", "m", "--depth", "1"},
       {{"KIV_NAMESPACE", "team-b"}},
       "/memories/m/entries?namespace=team-b&depth=1"},
      {{"memory", "ls", "m"}, {{"KIV_NAMESPACE", ""}}, "/memories/m/entries"},
      {{"get", "secrets"}, {{"KIV_NAMESPACE", "team-b"}}, "/secrets?namespace=team-b"},
      {{"get", "secrets"}, {{"KIV_NAMESPACE", "team-b"}, {"KIV_CONTEXT", "prod"}}, "/secrets?namespace=team-b"},
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    const auto r = run_kiv(home, c.args, {.env = c.env});
    ASSERT_EQ(r.status, 0) << r;
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), 1u) << r;
    // Comparing the whole target also catches a parameter that is repeated or out of order.
    EXPECT_EQ(reqs[0].target, c.target);
  }
  EXPECT_EQ(home.config_text(), config);
}

TEST_F(ContextVariables, KivNamespaceNeverChoosesTheNamespaceOfANewToken) {
  // The variable is set but no option is typed. The command must stop with status 2 and send
  // nothing, so no token is made for a namespace that came only from the environment.
  const auto r = run_kiv(home, {"admin", "token", "create"}, {.env = {{"KIV_NAMESPACE", "team-b"}}});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
