// The views of `kiv config` and `kiv admin token`.
#include <gtest/gtest.h>

#include "commands/connection/settings.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using testing_json::Json;
using kivtest::expected::c;
using kivtest::expected::rule;
using kivtest::expected::sp;
using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED,
    kivtest::expected::GREEN, kivtest::expected::WHITE, kivtest::expected::AMBER, kivtest::expected::GRAY;

TEST(ConfigSettings, ValuesShowAsTextOrOneLineJsonAndEmptyOnesAreNotSet) {
  const struct {
    JsonValue value;
    std::string shown;
    bool empty;
  } cases[] = {
      {"vim", "vim", false},
      {"", "", true},
      {1, "1", false},
      {0, "0", true},
      {0.0, "0.0", true},
      {nullptr, "null", true},
      {false, "false", true},
      {true, "true", false},
      {JsonValue::object(), "{}", true},
      {JsonValue::array(), "[]", true},
      {JsonValue{{"a", 1}, {"b", "é"}}, R"({"a": 1, "b": "\u00e9"})", false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(render_setting(t.value), t.shown) << t.value.dump();
    EXPECT_EQ(setting_is_empty(t.value), t.empty) << t.value.dump();
  }
}

TEST(ConfigSettings, ListSkipsTheContextsAndTheFormatNumberInFileOrder) {
  // The token sits inside contexts, so leaving out that whole member keeps it off the screen. A
  // null currentContext is still listed, as the text null.
  const JsonValue config = JsonValue::parse(
      R"({"version": 1, "contexts": {"t": {"token": "secret"}}, "currentContext": null, "editor": "vim", "pager": "less"})");
  EXPECT_EQ(render_settings(config), "  currentContext = null\n  editor = vim\n  pager = less\n");
  // With nothing but the two skipped members the result is an empty string, without a heading or
  // message.
  EXPECT_EQ(render_settings(JsonValue::parse(R"({"version": 1, "contexts": {}})")), "");
}

TEST(ConfigEnv, SortedByNameWhateverTheOrderReceived) {
  // The order is by byte value, so capitals come before small letters: b, GIT_AUTHOR_NAME, A turns
  // into A, GIT_AUTHOR_NAME, b. A value that is a number prints as its text.
  EXPECT_EQ(render_env(Json{{"env", {{"b", "2"}, {"GIT_AUTHOR_NAME", "A B"}, {"A", 3}}}}),
            c(BOLD, "User env vars") + " " + c(DIM, "(injected into all new agent pods)") + "\n" + "  " + c(WHITE, "A") +
                " = 3\n" + "  " + c(WHITE, "GIT_AUTHOR_NAME") + " = A B\n" + "  " + c(WHITE, "b") + " = 2\n");
  const std::string none = c(DIM, "No user env vars set. Use: kiv config set-env KEY VALUE") + "\n";
  // A missing env member and an empty one give the same hint.
  EXPECT_EQ(render_env(Json::object()), none);
  EXPECT_EQ(render_env(Json{{"env", JsonValue::object()}}), none);
}

TEST(AdminTokens, CreatedTokenIsShownOnceWithItsSummary) {
  // Head and tail are kept apart because the optional Desc line belongs between them; without a
  // description the line is left out, not printed empty.
  const std::string tail = "\n  " + std::string(AMBER) + BOLD + "Token (save this — shown only once):" + RESET +
                           "\n\n    " + c(BOLD, "kiv_raw") + "\n\n";
  const std::string head = "\n" + c(GREEN, "✓") + " Token created for namespace " + c(BOLD, "team-a") + "\n\n" +
                           "  Name:      ci\n  Namespace: team-a\n";
  EXPECT_EQ(render_token_created(Json{{"name", "ci"}, {"targetNamespace", "team-a"}, {"token", "kiv_raw"}}, "team-a"),
            head + tail);
  EXPECT_EQ(render_token_created(
                Json{{"name", "ci"}, {"targetNamespace", "team-a"}, {"description", "CI"}, {"token", "kiv_raw"}},
                "team-a"),
            head + "  Desc:      CI\n" + tail);
}

// Cells are padded before they are coloured, because colour codes would otherwise count towards
// the width: "ci" gets 30 spaces to fill 32 columns and only then its colour.
TEST(AdminTokens, ListColumnsLineUpWhateverTheColours) {
  const Json tokens = Json::array({
      {{"name", "ci"}, {"targetNamespace", "team-a"}, {"description", "CI"}, {"revoked", false},
       {"lastUsed", "2025-01-02T03:04:05.123Z"}, {"age", "3d"}},
      {{"name", "old"}, {"targetNamespace", "*"}, {"revoked", true}, {"age", "90d"}},
      {{"name", std::string(40, 'n')}, {"lastUsed", ""}},
  });
  const std::string head = "\n  " + std::string(AMBER) + BOLD + "Access Tokens" + RESET + "\n\n" + "  " + DIM + "NAME" +
                           sp(28) + " NAMESPACE" + sp(9) + " DESCRIPTION" + sp(17) + " REVOKED  LAST USED" + sp(11) +
                           " AGE" + RESET + "\n" + "  " + c(GRAY, rule(110)) + "\n";
  // The time is cut to its first 16 characters, up to the minute, and padded to 20. A missing or
  // empty lastUsed reads "never", and a missing revoked reads "no". The name of 40 characters is
  // not cut, so it pushes the rest of its row to the right.
  const std::string rows =
      "  " + c(WHITE, "ci" + sp(30)) + " team-a" + sp(12) + " CI" + sp(26) + " " + c(GRAY, "no" + sp(6)) + " " +
      "2025-01-02T03:04" + sp(4) + " 3d\n" +  //
      "  " + c(WHITE, "old" + sp(29)) + " *" + sp(17) + " " + sp(28) + " " + c(RED, "yes" + sp(5)) + " " +
      c(GRAY, "never" + sp(15)) + " 90d\n" +  //
      "  " + c(WHITE, std::string(40, 'n')) + " " + sp(18) + " " + sp(28) + " " + c(GRAY, "no" + sp(6)) + " " +
      c(GRAY, "never" + sp(15)) + " \n";
  EXPECT_EQ(render_token_list(tokens), head + rows + "\n");
  // An empty list gives only this message, with no title or column heads.
  EXPECT_EQ(render_token_list(Json::array()), "No tokens.\n");
}

}  // namespace
}  // namespace kiv
