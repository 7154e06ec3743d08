// The command lines of the observability family: help texts, examples and
// what the parser refuses before any handler runs.
#include <gtest/gtest.h>

#include "support/in_process.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

// The size test must come first: with a tail longer than the text the unsigned subtraction would
// wrap, and compare would throw out_of_range.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks the last example line, so text added after the examples breaks the test. No login is
// needed for help.
TEST(ObservabilityHelp, ExamplesEndTheHelpOfEvalAuditAndAnomalies) {
  InProcess k;
  const struct {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{"eval", "-h"}, "  kiv eval run digest-quality --wait --timeout 300\n"},
      {{"audit", "--help"}, "  kiv audit digest --format json             # entries as JSON for other tools\n"},
      {{"anomalies", "-h"}, "  kiv anomalies --namespace team-a                     # another namespace\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.run(c.args), 0);
    EXPECT_TRUE(ends_with(k.out(), c.tail)) << k.out();
    EXPECT_NE(k.out().find("\nExamples:\n"), std::string::npos);
  }
  // The counter-check: a command without examples must not print an empty Examples heading.
  EXPECT_EQ(k.run({"scaling", "-h"}), 0);
  EXPECT_EQ(k.out().find("Examples:"), std::string::npos);
  EXPECT_NE(k.out().find("Show autoscaling status for an agent"), std::string::npos);
}

// find matches unbroken text, so these checks also fail if the help wraps a line inside one of the
// sentences.
TEST(ObservabilityHelp, OptionTextsAndActions) {
  InProcess k;
  EXPECT_EQ(k.run({"audit", "-h"}), 0);
  EXPECT_NE(k.out().find("Filter by event type. Case-insensitive substring match; comma-separated for multiple (e.g. "
                         "'guard', 'llm_call,guard')."),
            std::string::npos);
  EXPECT_EQ(k.run({"eval", "run", "-h"}), 0);
  EXPECT_NE(k.out().find("Block until terminal phase; exit 0 on Pass, 1 on Fail, 2 on timeout"), std::string::npos);
  EXPECT_NE(k.out().find("Max seconds to wait when --wait is set (default 600)"), std::string::npos);
  EXPECT_EQ(k.run({"anomalies", "-h"}), 0);
  for (const char* text : {"List flagged runs (default action)", "Show one anomaly record",
                           "Set namespace email recipients for alerts"})
    EXPECT_NE(k.out().find(text), std::string::npos) << text;
  // Aliases answer but stay out of the listing.
  EXPECT_EQ(k.run({"eval", "-h"}), 0);
  // The newline and the two spaces tie the match to a row of the action listing; the same word
  // inside a sentence would not count.
  EXPECT_EQ(k.out().find("\n  describe"), std::string::npos);
  EXPECT_EQ(k.out().find("\n  ls "), std::string::npos);
  EXPECT_NE(k.out().find("\n  list "), std::string::npos);
}

// Logged in first, so that a missing login cannot be the reason why no request was sent.
TEST(ObservabilityParser, RefusesBeforeAnyRequest) {
  InProcess k;
  k.login();
  // Missing names, a surplus name, values of the wrong kind, an unknown action, and an option that
  // belongs to another action.
  const std::vector<std::vector<std::string>> refused = {
      {"audit"},
      {"audit", "a", "--format", "yaml"},
      {"audit", "a", "--limit", "many"},
      {"scaling"},
      {"scaling", "a", "b"},
      {"eval", "delete", "q"},
      {"eval", "run"},
      {"anomalies", "show"},
      {"anomalies", "set-recipients"},
      {"anomalies", "show", "r", "--limit", "3"},
  };
  // The first row has a single word, so args[1] is read only after the size is checked.
  for (const auto& args : refused) EXPECT_EQ(k.run(args), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  EXPECT_TRUE(k.http.requests().empty());
}

}  // namespace
}  // namespace kiv
