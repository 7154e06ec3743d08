// `kiv anomalies` against the fake platform: the list and its filters, one
// record, the JSON output, and the recipients.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// The answer shared by the list and show tests. Its namespace contains a space, so both also check
// the encoding in the query, where "team a" becomes team%20a.
const Json RECORD = {
    {"run_id", "digest-x7k2"},
    {"template", "digest"},
    {"namespace", "team a"},
    {"phase", "Succeeded"},
    {"completed_at", "2024-05-01T09:30:00Z"},
    {"diff", {{"anomalous", true}, {"reasons", {"novel host"}}, {"novel_hosts", {"evil.example.com"}}}},
    {"judge", {{"verdict", "alert"}, {"name", "judge-1"}}},
};

// The records come wrapped in "items" here and as a bare array in the next test; both shapes are
// accepted.
TEST(Anomalies, ListsFlaggedRunsOfANamespace) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-n");
  platform.json("GET", "/anomalies?namespace=team%20a&limit=5", {{"items", {RECORD}}});
  const auto r = run_kiv(home, {"anomalies", "list", "-n", "team a", "--limit", "5"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string judge = c(RED, "alert") + "  " + c(DIM, "judge-1");
  // The header columns are 40, 20, 20 and 28 wide, with one space between them. The time loses its
  // T and Z. The judge cell is filled up to 36 bytes counted with its colour codes, where the
  // header gives 28 to plain text.
  EXPECT_EQ(r.out, c(BOLD, "RUN" + sp(37) + " TEMPLATE" + sp(12) + " WHEN" + sp(16) + " JUDGE" + sp(23) + " REASONS") +
                       "\n" + "digest-x7k2" + sp(29) + " digest" + sp(14) + " 2024-05-01 09:30:00  " + judge +
                       sp(36 - judge.size()) + " novel host\n");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-n");
}

// A bare `kiv anomalies` acts as list and sends the default limit of 50. The JSON output keeps a
// null judge as null and is indented by two.
TEST(Anomalies, WithoutAnActionListsFiftyAsJson) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/anomalies?limit=50", Json::array({{{"run_id", "r1"}, {"judge", nullptr}}}));
  const auto r = run_kiv(home, {"anomalies", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "[\n  {\n    \"run_id\": \"r1\",\n    \"judge\": null\n  }\n]\n");
}

TEST(Anomalies, ShowsOneRecordInFull) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/anomalies/digest-x7k2?namespace=team%20a", RECORD);
  const auto r = run_kiv(home, {"anomalies", "show", "digest-x7k2", "-n", "team a"});
  ASSERT_EQ(r.status, 0) << r;
  // Fills up to 12 columns, counting the label before it is made bold: "Run:" gets 8 spaces.
  // Labels may have at most 12 characters, or the subtraction wraps round. "Reasons:" and "Novel
  // hosts:" introduce lists and do not use it.
  const auto label = [](const std::string& l) { return c(BOLD, l) + sp(12 - l.size()); };
  EXPECT_EQ(r.out, label("Run:") + "digest-x7k2\n" + label("Template:") + "digest\n" + label("Namespace:") + "team a\n" +
                       label("Phase:") + "Succeeded\n" + label("Completed:") + "2024-05-01T09:30:00Z\n" +
                       label("Anomalous:") + "yes\n" + c(BOLD, "Reasons:") + "\n  - novel host\n" +
                       c(BOLD, "Novel hosts:") + "    evil.example.com\n" + label("Judge:") + c(RED, "alert") + "  " +
                       c(DIM, "judge-1") + "\n");
}

// An empty run id gets the plain usage line and no request.
TEST(Anomalies, ShowWithAnEmptyRunIdIsAUsageError) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  const auto r = run_kiv(home, {"anomalies", "show", ""});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv anomalies show <run_id>\n");
  EXPECT_TRUE(platform.requests().empty());
}

// The argument is split at commas and trimmed, and the PUT carries the whole list. An empty
// argument is valid here, unlike in show: it sends an empty array, which clears the recipients and
// gets a yellow message instead of a green one.
TEST(Anomalies, SetsAndClearsTheRecipients) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("PUT", "/anomalies/recipients", {{"namespace", "team-a"}, {"recipients", {"ops@example.com", "oncall@example.com"}}});
  const auto set = run_kiv(home, {"anomalies", "set-recipients", "ops@example.com, oncall@example.com"});
  ASSERT_EQ(set.status, 0) << set;
  EXPECT_EQ(set.out, c(GREEN, "Recipients updated for namespace team-a:") +
                         "\n  - ops@example.com\n  - oncall@example.com\n");
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"recipients":["ops@example.com","oncall@example.com"]})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");

  // Makes reqs[0] below the request of the second run.
  platform.clear_requests();
  platform.json("PUT", "/anomalies/recipients?namespace=team-b", {{"namespace", "team-b"}, {"recipients", Json::array()}});
  const auto cleared = run_kiv(home, {"anomalies", "set-recipients", "", "-n", "team-b"});
  ASSERT_EQ(cleared.status, 0) << cleared;
  EXPECT_EQ(cleared.out, c(YELLOW, "Cleared recipients for namespace team-b.") + "\n");
  reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"recipients":[]})");
}

}  // namespace
}  // namespace kivtest
