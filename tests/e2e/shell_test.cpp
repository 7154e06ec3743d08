// The command shell as a user meets it: home screen, version, help and the
// parser's usage errors.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

TEST(Home, NotLoggedInShowsBannerHintAndGuideAndWritesNothing) {
  KivHome home;
  const auto r = run_kiv(home, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  const std::string banner = AMBER + "\n  ██╗  ██╗ ██╗ ██╗   ██╗\n";
  // The rfind from position 0 tests for a prefix: nothing, not even a blank line, may come before
  // the coloured banner.
  EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r;
  EXPECT_NE(r.out.find("  ╚═╝  ╚═╝ ╚═╝   ╚═══╝" + RESET + "\n  " + DIM + "Agentic Workload Platform v0.2.0" + RESET +
                       "\n\n  " + YELLOW + "Not logged in." + RESET + " Run: " + BOLD +
                       "kiv login <url>" + RESET + "\n\n  " + BOLD + "Connection:" + RESET + "\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.out.find("    " + WHITE + "get" + RESET + " [<type>] [<name>]                    List or describe: agents,\n" +
                       std::string(48, ' ') + "model-providers, providers, secrets, skills, files, metrics, events\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    " + WHITE + "admin token create" + RESET + " -n <ns>  /  " + WHITE + "list" + RESET + "  /  " +
                       WHITE + "revoke" + RESET + " <name>\n    " + WHITE + "version" + RESET + "\n\n  " + DIM +
                       "Documentation: https://docs.kiv.dev" + RESET + "\n\n"),
            std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  // Looking at the home screen must not leave a configuration behind, since a later run would then
  // find one that no login has made.
  EXPECT_FALSE(home.has_config());
}

TEST(Home, ConnectionLineShowsContextAndAdminScope) {
  KivHome home;
  home.login("https://api.example.com", "t", "team-a");
  auto r = run_kiv(home, {});
  ASSERT_EQ(r.status, 0) << r;
  // The connection line takes the place of the login hint and names both the address and the
  // namespace of the current context.
  EXPECT_NE(r.out.find("\n  " + DIM + "Connected to https://api.example.com  namespace: team-a" + RESET + "\n\n"),
            std::string::npos)
      << r;

  // The stored namespace "*" is not shown as it stands: for the admin scope it is worded as "all
  // (admin)".
  home.login("https://api.example.com", "t", "*", "admin");
  r = run_kiv(home, {});
  EXPECT_NE(r.out.find("namespace: all (admin)" + RESET + "\n\n"), std::string::npos) << r;
}

TEST(Home, CurrentContextNamingAMissingContextIsNoLogin) {
  KivHome home;
  // The file is well formed but its current context points at nothing, because the contexts are
  // empty. That counts as being logged out, with exit status 0, and not as a broken configuration.
  home.write_config({{"version", 1}, {"contexts", nlohmann::ordered_json::object()}, {"currentContext", "gone"}});
  const auto r = run_kiv(home, {});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("Not logged in."), std::string::npos);
}

TEST(Version, PrintsVersionPlain) {
  KivHome home;
  const auto r = run_kiv(home, {"version"});
  EXPECT_EQ(r.status, 0);
  // Compared whole, so a colour code or an extra line would fail: scripts can read this output as
  // it is.
  EXPECT_EQ(r.out, "kiv v0.2.0\n");
  EXPECT_EQ(r.err, "");
}

TEST(Usage, ParserErrorsExitTwoWithUsageOnStderrAndRunNothing) {
  FakePlatform platform;
  KivHome home;
  // With a valid login in place, a command that got past the parser could reach the platform,
  // which gives the check for zero requests at the end its meaning.
  home.login(platform);
  const std::vector<std::vector<std::string>> cases = {
      {"version", "extra"},         // surplus argument
      {"frobnicate"},               // unknown command
      {"login"},                    // missing required positional
      {"context"},                  // missing action
      {"context", "rename", "x"},   // invalid choice
      {"--namespace", "x"},         // no global options
      {"login", "http://x", "--bogus"},
  };
  for (const auto& args : cases) {
    const auto r = run_kiv(home, args);
    // Status 2 sets usage errors apart from the status 1 of a command that ran and failed.
    EXPECT_EQ(r.status, 2) << args[0] << "\n" << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find("Usage: kiv"), std::string::npos) << r;
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST(Usage, AnUnknownCommandOrActionIsNamedWithTheNearestOne) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // `usage` is the command path down to the level where the unknown word stands: for "admin token
  // lsit" it is "kiv admin token". An alias is kept as typed, so "mem" is answered with "kiv mem".
  // The near matches cover swapped letters, a missing letter, another case and a shortened name;
  // "frobnicate" is near nothing and gets the pointer to --help instead.
  const struct {
    std::vector<std::string> args;
    std::string usage, error;
  } cases[] = {
      {{"gte", "agents"}, "kiv", "unknown command 'gte'; did you mean 'get'?"},
      {{"GET", "agents"}, "kiv", "unknown command 'GET'; did you mean 'get'?"},
      {{"delet", "agent", "x"}, "kiv", "unknown command 'delet'; did you mean 'delete'?"},
      {{"migrate", "--dry-run"}, "kiv", "unknown command 'migrate'; did you mean 'migrate-agents'?"},
      {{"frobnicate"}, "kiv", "unknown command 'frobnicate'; see 'kiv --help'"},
      {{"memory", "lss", "notes"}, "kiv memory", "unknown action 'lss' for 'kiv memory'; did you mean 'ls'?"},
      {{"mem", "improt", "n", "--from-dir", "d"}, "kiv mem",
       "unknown action 'improt' for 'kiv mem'; did you mean 'import'?"},
      {{"admin", "tokne", "list"}, "kiv admin", "unknown action 'tokne' for 'kiv admin'; did you mean 'token'?"},
      {{"admin", "token", "lsit"}, "kiv admin token",
       "unknown action 'lsit' for 'kiv admin token'; did you mean 'list'?"},
      {{"skill", "dowload", "x"}, "kiv skill", "unknown action 'dowload' for 'kiv skill'; did you mean 'download'?"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    // The usage line has to open the output, and the error follows later on a line of its own.
    EXPECT_EQ(r.err.rfind("Usage: " + c.usage + " [OPTIONS]", 0), 0u) << r;
    EXPECT_NE(r.err.find("\nError: " + c.error + "\n"), std::string::npos) << r;
  }
  // Words that are not in a command's place keep the parser's own message.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version", "extra"}, {"get", "agents", "x", "y"}}) {
    // "version" takes no argument and "get" takes a type and a name, so "extra" and "y" are
    // surplus values. They are not misspelt commands, and no suggestion is expected.
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_NE(r.err.find("not expected"), std::string::npos) << r;
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST(Help, AtEveryLevelOnStdoutWithExitZero) {
  KivHome home;
  auto r = run_kiv(home, {"--help"});
  ASSERT_EQ(r.status, 0) << r;
  // The spaces around each name below keep the search on the rows of the listing and away from the
  // same word in running text.
  EXPECT_NE(r.out.find("CLI for the Kiv agentic workload platform"), std::string::npos);
  // The listing keeps the order of registration.
  const auto login = r.out.find("  login "), logout = r.out.find("  logout "), context = r.out.find("  context "),
             version = r.out.find("  version ");
  // Only the last name needs this check. npos is the largest value, so a missing "login", "logout"
  // or "context" fails its own comparison below, while a missing "version" would let the last one
  // pass.
  ASSERT_NE(version, std::string::npos) << r;
  EXPECT_LT(login, logout);
  EXPECT_LT(logout, context);
  EXPECT_LT(context, version);

  // The short -h has to work below the top level too, and shows the help of that command only.
  r = run_kiv(home, {"context", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: kiv context"), std::string::npos) << r;
}

TEST(Help, LoginEndsWithItsExamplesBlockVerbatim) {
  KivHome home;
  const auto r = run_kiv(home, {"login", "-h"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string block =
      "\nExamples:\n"
      "  kiv login https://api.kiv.dev                          # prompts for the token, or reads it from stdin\n"
      "  kiv login https://api.kiv.dev --context prod           # save under a named context\n"
      "  kiv login https://api.kiv.dev --token kiv_4f2a9c0e7b1d # scripts only: argv is visible in ps\n";
  // Guards the subtraction below: with a shorter output it would wrap around, and substr would
  // throw instead of reporting a failed check.
  ASSERT_GE(r.out.size(), block.size());
  // Comparing the tail proves that nothing follows the block and that its line breaks and column
  // alignment are left as written.
  EXPECT_EQ(r.out.substr(r.out.size() - block.size()), block) << r;
}

}  // namespace
}  // namespace kivtest
