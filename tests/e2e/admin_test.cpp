// `kiv admin token` against the fake platform: what is sent, what is shown,
// and the errors of the group.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// The first run checks the whole output and the request, and the table of cases then varies the
// flags. Only the given fields reach the body, and an empty --description or --expires counts as
// not given: its key is left out instead of being sent as an empty string.
TEST(AdminToken, CreateSendsOnlyWhatWasGivenAndShowsTheTokenOnce) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root-token", "*");
  platform.json("POST", "/admin/tokens",
                {{"name", "admin-2"}, {"targetNamespace", "*"}, {"description", "Admin token"}, {"token", "kiv_tk_9f8e"}},
                201);
  auto r = run_kiv(home, {"admin", "token", "create", "-n", "*", "-d", "Admin token"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The name admin-2 appears only in the platform's answer, not among the arguments, so this also
  // checks that the answer is what gets printed.
  EXPECT_EQ(r.out, "\n" + c(GREEN, "✓") + " Token created for namespace " + c(BOLD, "*") + "\n\n" +
                       "  Name:      admin-2\n" + "  Namespace: *\n" + "  Desc:      Admin token\n" + "\n  " + AMBER +
                       BOLD + "Token (save this — shown only once):" + RESET + "\n\n" + "    " +
                       c(BOLD, "kiv_tk_9f8e") + "\n\n");
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer root-token");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"targetNamespace":"*","description":"Admin token"})");
  // The raw token is never stored.
  EXPECT_EQ(home.config_text().find("kiv_tk_9f8e"), std::string::npos);

  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"admin", "token", "create", "-n", "team-a"}, R"({"targetNamespace":"team-a"})"},
      {{"admin", "token", "create", "--namespace", "team-a", "--description", "", "--expires", ""},
       R"({"targetNamespace":"team-a"})"},
      {{"admin", "token", "create", "-n", "team-b", "--expires", "2026-07-17T00:00:00Z"},
       R"({"targetNamespace":"team-b","expiresAt":"2026-07-17T00:00:00Z"})"},
  };
  // Registers the same route again with an answer that has no description, so the "Desc:" line of
  // the first run must be gone from the runs below.
  platform.json("POST", "/admin/tokens", {{"name", "t"}, {"targetNamespace", "team-a"}, {"token", "raw"}});
  for (const auto& t : cases) {
    // Without this, at(0) below would still give the request of the first run.
    platform.clear_requests();
    r = run_kiv(home, t.args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(platform.requests().at(0).body, t.body);
    EXPECT_EQ(r.out.find("Desc:"), std::string::npos);  // the answer has no description
  }
}

// The two records cover the two forms of each optional cell. A last use of 2025-01-02T03:04:05Z is
// cut to the minute, 2025-01-02T03:04, and a missing one reads "never"; a missing description
// leaves its cell blank.
TEST(AdminToken, ListShowsTheTableOrNoTokens) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root", "*");
  platform.json("GET", "/admin/tokens",
                Json::array({{{"name", "ci"}, {"targetNamespace", "team-a"}, {"description", "CI"}, {"revoked", true},
                              {"lastUsed", "2025-01-02T03:04:05Z"}, {"age", "3d"}},
                             {{"name", "fresh"}, {"targetNamespace", "*"}, {"revoked", false}, {"age", "1h"}}}));
  auto r = run_kiv(home, {"admin", "token", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // Built by appending, because the line character takes several bytes in UTF-8 and std::string's
  // fill constructor repeats only a single char.
  std::string rule;
  for (int i = 0; i < 110; ++i) rule += "─";
  // The columns are 32, 18, 28, 8 and 20 wide with one space between them, and AGE is not padded.
  // "ci" therefore gets 30 spaces and "team-a" gets 12. Padding goes inside the coloured piece, so
  // the colour codes do not count towards the width.
  const std::string expected =
      "\n  " + AMBER + BOLD + "Access Tokens" + RESET + "\n\n" + "  " + DIM + "NAME" + std::string(28, ' ') +
      " NAMESPACE" + std::string(9, ' ') + " DESCRIPTION" + std::string(17, ' ') + " REVOKED  LAST USED" +
      std::string(11, ' ') + " AGE" + RESET + "\n" + "  " + c(GRAY, rule) + "\n" + "  " +
      c(WHITE, "ci" + std::string(30, ' ')) + " team-a" + std::string(12, ' ') + " CI" + std::string(26, ' ') + " " +
      c(RED, "yes     ") + " 2025-01-02T03:04     3d\n" + "  " + c(WHITE, "fresh" + std::string(27, ' ')) + " *" +
      std::string(17, ' ') + " " + std::string(28, ' ') + " " + c(GRAY, "no      ") + " " +
      c(GRAY, "never" + std::string(15, ' ')) + " 1h\n\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(platform.requests()[0].target, "/admin/tokens");

  // An empty list prints one plain line, without the title or the table header.
  platform.json("GET", "/admin/tokens", Json::array());
  r = run_kiv(home, {"admin", "token", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "No tokens.\n");
}

// Revoking is a DELETE on the token's own path without a body, unlike `kiv access-key revoke`,
// which is a POST. The answer holds no name, so the one in the message is the argument.
TEST(AdminToken, RevokeDeletesTheNamedToken) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root", "*");
  platform.json("DELETE", "/admin/tokens/ci-bot", {{"revoked", true}});
  const auto r = run_kiv(home, {"admin", "token", "revoke", "ci-bot"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(GREEN, "✓") + " Token " + c(BOLD, "ci-bot") + " revoked.\n");
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].method, "DELETE");
  EXPECT_EQ(platform.requests()[0].body, "");
}

// Each row gives the arguments, the exit status and the message. A missing argument or an unknown
// action ends with status 2, but an empty value counts as given to the parser, so the handler
// refuses it with its own message and status 1. The name "../agents" would lead out of the token
// path and ends with status 2.
TEST(AdminToken, ErrorsOfTheGroup) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root", "*");
  expect_refused(home, {
      {{"admin"}, 1, "Unknown admin command: (none)\n"},
      {{"admin", "token"}, 1, "Unknown token action: (none). Use: create, list, revoke\n"},
      {{"admin", "token", "create"}, 2, ""},
      {{"admin", "token", "create", "-n", ""}, 1, "Error: --namespace is required.\n"},
      {{"admin", "token", "revoke"}, 2, ""},
      {{"admin", "token", "revoke", ""}, 1, "Error: token name is required.\n"},
      {{"admin", "token", "revoke", "../agents"}, 2, ""},
      {{"admin", "token", "rotate"}, 2, ""},
      {{"admin", "users"}, 2, ""},
  });
  EXPECT_TRUE(platform.requests().empty());
}

// Help works without a login, since this home never gets one. The block is compared with the tail
// of the output, so nothing may follow it.
TEST(AdminToken, OnlyCreateHasAnExamplesBlock) {
  KivHome home;
  auto r = run_kiv(home, {"admin", "token", "create", "-h"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string block =
      "\nExamples:\n"
      "  kiv admin token create -n team-a -d \"Team A CI\"            # a token for one namespace\n"
      "  kiv admin token create -n '*' -d \"Admin token\"             # an admin token: all namespaces\n"
      "  kiv admin token create -n team-b --expires 2026-07-17T00:00:00Z\n";
  // Guards the subtraction below: with output shorter than the block, the unsigned difference
  // would wrap round and substr would throw.
  ASSERT_GE(r.out.size(), block.size());
  EXPECT_EQ(r.out.substr(r.out.size() - block.size()), block) << r;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"admin", "-h"}, {"admin", "token", "-h"},
                                              {"admin", "token", "list", "-h"}, {"backup", "-h"}, {"backup", "run", "-h"}}) {
    r = run_kiv(home, args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.find("Examples:"), std::string::npos) << r;
  }
}

// The detail of the 403 is shown as the platform worded it, and the table title is not printed
// before the answer is known.
TEST(AdminToken, ThePlatformsRefusalIsShown) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "team-token", "team-a");
  platform.error("GET", "/admin/tokens", 403, Json("Admin token required"));
  const auto r = run_kiv(home, {"admin", "token", "list"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Error: Admin token required") + "\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kivtest
