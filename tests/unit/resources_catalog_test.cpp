// Model providers, providers, secrets, model bindings and guards.
#include <gtest/gtest.h>

#include "commands/resources/views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::WHITE, kivtest::expected::GRAY;

// ── Plain tables ─────────────────────────────────────────────────────────

TEST(ModelProviderList, WholeTable) {
  // The first row has a null endpoint and a limit of 0, and both leave blank cells. The second has
  // an empty lastUsedAge, which becomes a dash instead. Its limit of 500000 is printed without
  // digit grouping.
  const Json answer = Json::parse(R"([
    {"name": "anthropic-main", "provider": "anthropic", "endpoint": null, "maxTokensPerDay": 0,
     "lastUsedAge": "2m", "age": "5d"},
    {"name": "oa", "provider": "openai", "endpoint": "https://api.example/v1", "maxTokensPerDay": 500000,
     "lastUsedAge": "", "age": "1h"}
  ])");
  // NAME 14+2; rule NAME + 75.
  const std::string expected = "\n"
                               "NAME" + sp(12) + " PROVIDER" + sp(6) + " ENDPOINT" + sp(20) + " MAX/DAY" + sp(2) +
                               " LAST USED" + sp(3) + " AGE\n" +
                               rule(91) + "\n" +
                               "anthropic-main" + sp(2) + " anthropic" + sp(5) + " " + sp(28) + " " + sp(9) + " 2m" +
                               sp(10) + " 5d\n" +
                               "oa" + sp(14) + " openai" + sp(8) + " https://api.example/v1" + sp(6) + " 500000" + sp(3) +
                               " —" + sp(11) + " 1h\n" +
                               "\n";
  // The whole text is compared, so padding counts as well as content. The cells after NAME are 14,
  // 28, 9 and 12 wide with one space between them. The dash fills its cell with 11 spaces, so
  // width is counted in characters and not in UTF-8 bytes, of which the dash has three.
  EXPECT_EQ(render_model_provider_list(answer), expected);
}

// With no rows there is a single sentence, without the header, the rule or the blank lines around
// a table.
TEST(PlainLists, EmptyMessages) {
  EXPECT_EQ(render_model_provider_list(Json::array()), "No model-providers found.\n");
  // A null answer counts as an empty list. The second argument is the noun repeated in the
  // message, here a short form; the model provider list takes no such argument and has a fixed
  // noun.
  EXPECT_EQ(render_provider_list(nullptr, "sb"), "No sb found.\n");
  EXPECT_EQ(render_secret_list(Json::array(), "secrets"), "No secrets found.\n");
  EXPECT_EQ(render_model_binding_list(Json::array(), "mb"), "No mb found.\n");
  EXPECT_EQ(render_guard_list(Json::array(), "gb"), "No gb found.\n");
}

TEST(ProviderList, ALongNamePushesOnlyItsOwnRow) {
  // The second name is 30 characters long against a NAME column of 28. The same row has no
  // authType and no age, so it also covers absent cells.
  const Json answer = Json::parse(R"([
    {"name": "github", "provider": "github", "host": "api.github.com", "authType": "pat", "age": "3d"},
    {"name": "a-provider-name-of-thirty-char", "provider": "slack", "host": null, "lastUsedAge": "1m"}
  ])");
  // The long name is neither cut nor allowed to widen the column: its row moves right by 2, while
  // the header, the 102-character rule and the other row keep their places. The absent authType is
  // still padded to 12 spaces, and the absent age leaves the separator space at the end of the
  // line. An absent lastUsedAge shows a dash.
  const std::string expected = "\n"
                               "NAME" + sp(24) + " PROVIDER" + sp(6) + " HOST" + sp(24) + " AUTH" + sp(8) +
                               " LAST USED" + sp(3) + " AGE\n" +
                               rule(102) + "\n" +
                               "github" + sp(22) + " github" + sp(8) + " api.github.com" + sp(14) + " pat" + sp(9) +
                               " —" + sp(11) + " 3d\n" +
                               "a-provider-name-of-thirty-char slack" + sp(9) + " " + sp(28) + " " + sp(12) + " 1m" +
                               sp(10) + " \n" +
                               "\n";
  EXPECT_EQ(render_provider_list(answer, "providers"), expected);
}

TEST(SecretList, KeysJoined) {
  const Json answer = Json::parse(R"([{"name": "gh", "keys": ["token", "user"], "lastUsedAge": "4h", "age": "2d"}])");
  // Keys are joined with a comma and a space and then padded as one cell: "token, user" is 11
  // characters, plus 21 spaces makes the 32 of the KEYS column.
  EXPECT_EQ(render_secret_list(answer, "secret"), "\nNAME" + sp(26) + " KEYS" + sp(28) + " LAST USED" + sp(3) +
                                                      " AGE\n" + rule(88) + "\n" + "gh" + sp(28) + " token, user" +
                                                      sp(21) + " 4h" + sp(10) + " 2d\n\n");
}

TEST(ModelBindingList, MaxPerDayIsEmptyOnlyWhenAbsent) {
  // A limit of 0 against a null one: here the 0 has to be printed, unlike in the model provider
  // table, where 0 leaves the cell blank. Shared formatting for the two tables would have to keep
  // that difference.
  const Json answer = Json::parse(R"([
    {"name": "m1", "provider": "anthropic", "model": "claude", "maxTokensPerDay": 0, "age": "1d"},
    {"name": "m2", "maxTokensPerDay": null}
  ])");
  // The second row has only a name, so its other cells are pure padding of 12, 30 and 10 spaces,
  // and the line ends in the separator before the empty age.
  EXPECT_EQ(render_model_binding_list(answer, "models"),
            "\nNAME" + sp(24) + " PROVIDER" + sp(4) + " MODEL" + sp(25) + " MAX/DAY" + sp(3) + " AGE\n" + rule(90) +
                "\n" + "m1" + sp(26) + " anthropic" + sp(3) + " claude" + sp(24) + " 0" + sp(9) + " 1d\n" + "m2" +
                sp(26) + " " + sp(12) + " " + sp(30) + " " + sp(10) + " \n\n");
}

TEST(GuardList, ReadyMarks) {
  // The second guard has no "ready" key at all, which must read as not ready and not as a blank
  // cell.
  const Json answer = Json::parse(R"([
    {"name": "pii", "type": "presidio", "enforcement": "block", "ready": true, "endpoint": "http://pii:8080"},
    {"name": "tox"}
  ])");
  // Each mark is one character wide and gets 6 spaces to fill the 7-wide READY column. As with the
  // dash in the other tables, counting its bytes would shift the endpoint to the left.
  EXPECT_EQ(render_guard_list(answer, "guards"),
            "\nNAME" + sp(20) + " TYPE" + sp(8) + " ENFORCE" + sp(3) + " READY" + sp(2) + " ENDPOINT\n" + rule(90) +
                "\n" + "pii" + sp(21) + " presidio" + sp(4) + " block" + sp(5) + " ✓" + sp(6) + " http://pii:8080\n" +
                "tox" + sp(21) + " " + sp(12) + " " + sp(10) + " ✗" + sp(6) + " \n\n");
}

// ── Detail views ─────────────────────────────────────────────────────────

TEST(ModelProviderDetail, AllFields) {
  // The timestamp carries a fraction of a second on purpose: "2025-01-31T12:00:00.5Z" has to come
  // out as "2025-01-31 12:00:00", with the T turned into a space and the fraction and the Z
  // dropped.
  const Json mp = Json::parse(R"({
    "name": "anthropic-main", "age": "5d", "provider": "anthropic", "endpoint": "https://api.example",
    "allowedModels": ["claude-a", "claude-b"], "deniedModels": ["claude-c"], "maxTokensPerDay": 500000,
    "secretName": "anthropic-key", "ready": true, "lastUsed": "2025-01-31T12:00:00.5Z", "lastUsedAge": "2m",
    "lastUsedBy": "digest", "message": "fine"
  })");
  // Values start after a label field of 21 characters, and a blank line follows the heading; the
  // provider view below uses 19 and has no such blank line. Only the age in brackets is gray on
  // the last-used line, and the "by" part comes after the reset.
  const std::string expected = "\n  " + c(BOLD, "ModelProvider:") + " " + c(WHITE, "anthropic-main") + "  " +
                               c(DIM, "(5d)") + "\n\n" +
                               "  Provider             anthropic\n"
                               "  Endpoint             https://api.example\n"
                               "  Allowed models       claude-a, claude-b\n"
                               "  Denied models        claude-c\n"
                               "  Max tokens/day       500000\n"
                               "  Secret               anthropic-key\n"
                               "  Ready                yes\n"
                               "  Last used            2025-01-31 12:00:00 " + c(GRAY, "(2m)") + "  by digest\n" +
                               "  Message              fine\n"
                               "\n";
  EXPECT_EQ(render_model_provider_detail(mp), expected);
}

TEST(ModelProviderDetail, OptionalLines) {
  struct Case {
    // Kept as raw JSON text so that a failure message can quote the exact record.
    const char* record;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Ready has three states: false prints "no", while null and absent both drop the line. The
  // Provider line stays even without a value. A limit of 0 and an empty list of allowed models
  // count as not set, so their lines go too.
  const std::vector<Case> cases = {
      {R"({"name": "m", "ready": false})", {"  Ready                no\n"}, {}},
      {R"({"name": "m"})", {"  Provider             \n"}, {"Ready", "Endpoint", "Max tokens", "Last used", "Secret"}},
      {R"({"name": "m", "ready": null, "maxTokensPerDay": 0, "allowedModels": []})", {}, {"Ready", "Max tokens", "Allowed"}},
  };
  for (const auto& k : cases) {
    const std::string out = render_model_provider_detail(Json::parse(k.record));
    // Substring checks, so each case names just the lines it is about and does not depend on the
    // rest of the view.
    for (const auto& p : k.present) EXPECT_NE(out.find(p), std::string::npos) << k.record << " wants " << p;
    for (const auto& a : k.absent) EXPECT_EQ(out.find(a), std::string::npos) << k.record << " has " << a;
  }
}

TEST(ProviderDetail, AllFields) {
  // The policy mixes plain allow and deny lists with HTTP rules. There is no "enforcement" and no
  // "lastUsedBy", so the fallback for the first and the missing suffix for the second are covered
  // here.
  const Json p = Json::parse(R"({
    "name": "github", "age": "3d", "provider": "github", "host": "api.github.com", "authType": "pat",
    "secretName": "gh", "secretKey": "token", "agentEnvVar": "GITHUB_TOKEN",
    "policy": {"allow": ["repos:read", "issues:*"], "deny": ["admin:*"],
               "httpRules": [{"effect": "allow", "methods": ["GET", "HEAD"], "paths": ["/repos", "/user"]},
                             {"effect": "deny", "methods": ["DELETE"], "paths": ["/"]}]},
    "scope": {"repositories": ["org/a", "org/b"]},
    "lastUsed": "2025-01-31T12:00:00Z", "lastUsedAge": "1m"
  })");
  // Each HTTP rule gets its own line with the effect in upper case, padded to 8 and followed by a
  // space. Methods are joined by a bare comma and not padded, paths by a comma and a space. The
  // "HTTP rules" label keeps its trailing spaces although nothing follows it. Enforcement falls
  // back to "enforce".
  const std::string expected = "\n  " + c(BOLD, "Provider:") + " " + c(WHITE, "github") + "  " + c(DIM, "(3d)") +
                               "\n" +
                               "  Type               github\n"
                               "  Host               api.github.com\n"
                               "  Auth type          pat\n"
                               "  Secret             gh  (key: token)\n"
                               "  Agent env var      GITHUB_TOKEN\n"
                               "  Policy allow       repos:read, issues:*\n"
                               "  Policy deny        admin:*\n"
                               "  HTTP rules        \n"
                               "    ALLOW    GET,HEAD /repos, /user\n"
                               "    DENY     DELETE /\n"
                               "  Enforcement        enforce\n"
                               "  Repositories       org/a, org/b\n"
                               "  Last used          2025-01-31 12:00:00 " + c(GRAY, "(1m)") + "\n" +
                               "\n";
  EXPECT_EQ(render_provider_detail(p), expected);
}

TEST(ProviderDetail, BareProvider) {
  // A null host, no age and an empty rule list, to separate the lines that are always there from
  // the optional ones.
  const Json p = Json::parse(R"({"name": "x", "host": null, "enforcement": "audit", "policy": {"httpRules": []}})");
  // Type, Host and Auth type are printed even when blank, and a missing age leaves empty brackets
  // in the heading. Secret, policy, HTTP rules, repositories and last used vanish entirely, and a
  // given enforcement replaces the fallback.
  const std::string expected = "\n  " + c(BOLD, "Provider:") + " " + c(WHITE, "x") + "  " + c(DIM, "()") + "\n" +
                               "  Type               \n"
                               "  Host               \n"
                               "  Auth type          \n"
                               "  Enforcement        audit\n"
                               "\n";
  EXPECT_EQ(render_provider_detail(p), expected);
}

TEST(SecretDetail, LastUsedOrAGrayDash) {
  const Json never = Json::parse(R"({"name": "gh", "age": "2d", "keys": ["token"]})");
  // A secret that was never used keeps its line with a gray dash, whereas the provider views leave
  // the line out.
  EXPECT_EQ(render_secret_detail(never), "\n  " + c(BOLD, "Secret:") + " " + c(WHITE, "gh") + "  " + c(DIM, "(2d)") +
                                             "\n  Keys               token\n  Last used          " + c(GRAY, "—") +
                                             "\n\n");
  // This timestamp ends in a numeric offset instead of a Z, and the offset has to be dropped in
  // the same way.
  const Json used = Json::parse(
      R"({"name": "gh", "keys": [], "lastUsed": "2025-01-31T12:00:00+00:00", "lastUsedAge": "3h", "lastUsedBy": "digest"})");
  EXPECT_NE(render_secret_detail(used).find("  Last used          2025-01-31 12:00:00 " + c(GRAY, "(3h)") +
                                            "  by digest\n"),
            std::string::npos);
}

TEST(ModelBindingDetail, Fields) {
  const Json b = Json::parse(R"({"name": "m1", "age": "1d", "provider": "anthropic", "model": "claude",
                                 "maxTokensPerDay": 1000, "secretName": "k", "secretKey": "api-key"})");
  // The record sets no limit per request, yet that line is still printed with an empty value. The
  // key name follows the secret in brackets, as in the provider view.
  EXPECT_EQ(render_model_binding_detail(b), "\n  " + c(BOLD, "Model Binding:") + " " + c(WHITE, "m1") + "  " +
                                                c(DIM, "(1d)") + "\n" +
                                                "  Provider           anthropic\n"
                                                "  Model              claude\n"
                                                "  Max tokens/day     1000\n"
                                                "  Max tokens/req     \n"
                                                "  Secret             k  (key: api-key)\n"
                                                "\n");
}

}  // namespace
}  // namespace kiv
