// Behaviour anomalies: the judge summary, the list, one record in full, the
// recipients, and whole command lines against a script.
#include <gtest/gtest.h>

#include "commands/observability/anomalies_view.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW, kivtest::expected::WHITE;

// A table of judge objects against their one-line summary. A known verdict picks the colour, an
// unknown one such as maybe falls back to white, and the judge's name follows in dim, empty when
// absent. Without a verdict the reason decides: it must begin with judge_skipped, tested before
// trimming, so " judge_skipped_quota " with a leading space gives the dash. The text after the
// first colon is shown trimmed, which turns judge_skipped:a:b into a:b. With no colon the whole
// trimmed reason is shown.
TEST(FmtJudge, Cases) {
  struct Case {
    // The first case is a null value, the second an empty object; both must give the dash rather
    // than fail.
    Json judge;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {Json(), c(DIM, "—")},
      {Json::object(), c(DIM, "—")},
      {{{"verdict", "alert"}, {"name", "claude-judge"}}, c(RED, "alert") + "  " + c(DIM, "claude-judge")},
      {{{"verdict", "noop"}, {"name", "j"}}, c(GREEN, "noop") + "  " + c(DIM, "j")},
      {{{"verdict", "pending"}}, c(YELLOW, "pending") + "  " + c(DIM, "")},
      {{{"verdict", "failed"}, {"name", "j"}}, c(RED, "failed") + "  " + c(DIM, "j")},
      {{{"verdict", "maybe"}, {"name", "j"}}, c(WHITE, "maybe") + "  " + c(DIM, "j")},
      {{{"verdict", nullptr}, {"reason", "judge_skipped: no budget left "}}, c(YELLOW, "skipped") + "  " + c(DIM, "no budget left")},
      {{{"reason", "judge_skipped:a:b"}}, c(YELLOW, "skipped") + "  " + c(DIM, "a:b")},
      {{{"reason", " judge_skipped_quota "}}, c(DIM, "—")},
      {{{"reason", "judge_skipped_quota "}}, c(YELLOW, "skipped") + "  " + c(DIM, "judge_skipped_quota")},
      {{{"verdict", nullptr}, {"reason", "timeout"}}, c(DIM, "—")},
      {{{"name", "j"}}, c(DIM, "—")},
      {{{"verdict", "alert\x1b[2J"}, {"name", "j\n"}}, c(WHITE, "alert\xEF\xBF\xBD[2J") + "  " + c(DIM, "j ")},
  };
  // The dumped judge object in the failure message tells which row broke, since the rows have no
  // names. The last row also shows that control bytes in platform text are replaced: the escape
  // byte becomes U+FFFD and the newline a space, and the altered verdict no longer counts as
  // alert.
  for (const auto& k : cases) EXPECT_EQ(_fmt_judge(k.judge), k.summary) << k.judge.dump();
}

// The platform may answer with an object holding items or with the list itself. An object without
// items counts as no records, not as an error.
TEST(AnomalyRecords, ItemsOrTheBareList) {
  EXPECT_EQ(_anomaly_records(Json{{"items", {1, 2}}}).size(), 2u);
  EXPECT_EQ(_anomaly_records(Json::array({1, 2, 3})).size(), 3u);
  EXPECT_TRUE(_anomaly_records(Json::object()).empty());
}

// Fixed columns: RUN 40, TEMPLATE 20, WHEN 20. The JUDGE heading is padded to 28 and its cells to
// 36, because the cells count their colour bytes and the heading has none inside it.
TEST(AnomalyList, Table) {
  // The first record overflows its columns, the second has no run id and an empty template, and
  // the third has a skipped judge. Absent and empty text both have to show as a question mark.
  const Json records = Json::array({
      {{"run_id", "digest-run-" + std::string(40, '1')},
       {"template", "nightly-digest-template-long"},
       {"completed_at", "2024-05-01T09:30:00Z"},
       {"diff", {{"reasons", {"novel host", "z-score 4.1 on tool_calls"}}}},
       {"judge", {{"verdict", "alert"}, {"name", "j1"}}}},
      {{"template", ""}},
      {{"run_id", "r3"}, {"template", "t"}, {"judge", {{"reason", "judge_skipped: quota"}}}},
  });
  // The judge field is 36 characters wide counting its colour sequences.
  const auto judge = [](const std::string& s, std::size_t codes) { return s + sp(36 - (s.size() - codes)); };
  const std::string alert = c(RED, "alert") + "  " + c(DIM, "j1");
  // The dash is three bytes in UTF-8 but one character, so its cell is built with 2 as the second
  // argument, which gives two more spaces than a byte count would.
  const std::string dash = c(DIM, "—");
  const std::string skipped = c(YELLOW, "skipped") + "  " + c(DIM, "quota");
  // The run id is cut at 40 characters: "digest-run-" takes 11, so 29 of the 40 ones remain. The
  // template is cut at 20. The time loses its T and Z, leaving 19 characters and one space of
  // padding. Reasons are the last column, joined with a comma and not cut; a row without reasons
  // still ends in the separating space.
  const std::string expected =
      c(BOLD, "RUN" + sp(37) + " TEMPLATE" + sp(12) + " WHEN" + sp(16) + " JUDGE" + sp(23) + " REASONS") + "\n" +
      "digest-run-" + std::string(29, '1') + " nightly-digest-templ 2024-05-01 09:30:00  " + judge(alert, 0) +
      " novel host, z-score 4.1 on tool_calls\n" +
      "?" + sp(39) + " ?" + sp(19) + " " + sp(20) + " " + judge(dash, 2) + " \n" +
      "r3" + sp(38) + " t" + sp(19) + " " + sp(20) + " " + judge(skipped, 0) + " \n";
  EXPECT_EQ(render_anomaly_list(records), expected);
}

// Null and an empty list both read as nothing recorded.
TEST(AnomalyList, Empty) {
  EXPECT_EQ(render_anomaly_list(Json::array()), c(DIM, "No anomalies recorded yet.") + "\n");
  EXPECT_EQ(render_anomaly_list(Json()), c(DIM, "No anomalies recorded yet.") + "\n");
}

// Label of a detail line, padded to 12 columns with the padding outside the bold. The text may be
// at most 12 characters long, since the subtraction is unsigned and would wrap. The longest used
// here, such as "Namespace:", has 10.
std::string label(const std::string& text) { return c(BOLD, text) + sp(12 - text.size()); }

// The detail view with each section filled. Unlike the list, it shows the completion time as
// received, with its T and Z.
TEST(AnomalyShow, WholeRecord) {
  // The second dimension carries just a name, so its four numbers must show as dashes instead of
  // zeros.
  const Json record = {
      {"run_id", "digest-x7k2"},
      {"template", "digest"},
      {"namespace", "team-a"},
      {"phase", "Succeeded"},
      {"completed_at", "2024-05-01T09:30:00Z"},
      {"diff",
       {{"anomalous", true},
        {"reasons", {"novel host", "tool calls"}},
        {"novel_hosts", {"evil.example.com", "x.example.com"}},
        {"novel_tools", {"shell"}},
        {"anomalous_dimensions",
         {{{"name", "tool_calls"}, {"current", 42}, {"mean", 10.5}, {"std", 2.25}, {"z", 14}},
          {{"name", "tokens"}}}}}},
      {"judge", {{"verdict", "alert"}, {"name", "j1"}}},
  };
  // Dimension names are padded to 28 characters: tool_calls is 10 plus 18 spaces, tokens is 6 plus
  // 22. Numbers keep the form they have in the JSON, so 14 stays 14 and 2.25 stays 2.25.
  const std::string expected =
      label("Run:") + "digest-x7k2\n" + label("Template:") + "digest\n" + label("Namespace:") + "team-a\n" +
      label("Phase:") + "Succeeded\n" + label("Completed:") + "2024-05-01T09:30:00Z\n" + label("Anomalous:") + "yes\n" +
      c(BOLD, "Reasons:") + "\n  - novel host\n  - tool calls\n" + c(BOLD, "Novel hosts:") +
      "    evil.example.com, x.example.com\n" + c(BOLD, "Novel tools:") + "    shell\n" +
      c(BOLD, "Anomalous dimensions:") + "\n" + "  tool_calls" + sp(18) + "  current=42  μ=10.5  σ=2.25  z=14\n" +
      "  tokens" + sp(22) + "  current=—  μ=—  σ=—  z=—\n" + label("Judge:") + c(RED, "alert") + "  " + c(DIM, "j1") +
      "\n";
  EXPECT_EQ(render_anomaly(record), expected);
}

// Missing text shows a question mark and a missing anomalous flag reads as no. The reasons, novel
// hosts, novel tools and dimensions sections vanish with their headings.
TEST(AnomalyShow, SparseRecord) {
  const std::string expected = label("Run:") + "?\n" + label("Template:") + "?\n" + label("Namespace:") + "?\n" +
                               label("Phase:") + "?\n" + label("Completed:") + "?\n" + label("Anomalous:") + "no\n" +
                               label("Judge:") + c(DIM, "—") + "\n";
  EXPECT_EQ(render_anomaly(Json::object()), expected);
  // Empty lists must look the same as absent ones, or a heading would stand with nothing below it.
  EXPECT_EQ(render_anomaly(Json{{"diff", {{"reasons", Json::array()}, {"novel_hosts", Json::array()}}}}), expected);
}

// Pieces are split at commas, stripped of spaces and tabs, and dropped when nothing is left. The
// order typed is kept: the last case has b before a on both sides.
TEST(Recipients, SplitTrimmedEmptyPiecesDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(_split_recipients(""), V{});
  EXPECT_EQ(_split_recipients(" , ,, "), V{});
  EXPECT_EQ(_split_recipients("a@x.io, b@y.io"), (V{"a@x.io", "b@y.io"}));
  EXPECT_EQ(_split_recipients(",b@y.io ,\ta@x.io,"), (V{"b@y.io", "a@x.io"}));
}

// The namespace in the message comes from the answer first, then from the last argument, then
// falls back to a question mark. The second case passes "other" to prove that the answer wins.
TEST(Recipients, Confirmation) {
  EXPECT_EQ(render_recipients(Json{{"namespace", "team-a"}, {"recipients", Json::array()}}, true, ""),
            c(YELLOW, "Cleared recipients for namespace team-a.") + "\n");
  EXPECT_EQ(render_recipients(Json{{"namespace", "team-a"}, {"recipients", {"a@x.io", "b@y.io"}}}, false, "other"),
            c(GREEN, "Recipients updated for namespace team-a:") + "\n  - a@x.io\n  - b@y.io\n");
  EXPECT_EQ(render_recipients(Json::object(), true, "team-b"), c(YELLOW, "Cleared recipients for namespace team-b.") + "\n");
  EXPECT_EQ(render_recipients(Json::object(), true, ""), c(YELLOW, "Cleared recipients for namespace ?.") + "\n");
}

// ── whole command lines ─────────────────────────────────────────────────

using testing_run::InProcess;

// The exact request target of the list for several spellings. The limit defaults to 50, the
// namespace stands before the limit whatever the order typed, and options work with or without the
// word list, before or after it.
TEST(AnomaliesCommand, ListQueries) {
  InProcess k;
  k.login();
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"anomalies"}, "/anomalies?limit=50"},
      {{"anomalies", "list"}, "/anomalies?limit=50"},
      {{"anomalies", "--limit", "5"}, "/anomalies?limit=5"},
      {{"anomalies", "list", "--limit", "7", "-n", "team-a"}, "/anomalies?namespace=team-a&limit=7"},
      {{"anomalies", "-n", "team a,b"}, "/anomalies?namespace=team%20a%2Cb&limit=50"},
      {{"anomalies", "--namespace", "t", "list"}, "/anomalies?namespace=t&limit=50"},
  };
  // The loop variable hides the colour helper of the same name, which is why the expected output
  // below is spelled with raw escape sequences.
  for (const auto& c : cases) {
    k.http.json("GET", c.target, "[]");
    EXPECT_EQ(k.run(c.args), 0) << k.err();
    // This has to be an ASSERT: calling back() on an empty vector is undefined, so the test must
    // stop here when no request was sent.
    ASSERT_FALSE(k.http.requests().empty());
    EXPECT_EQ(k.http.requests().back().target, c.target);
    EXPECT_EQ(k.out(), "\x1b[2mNo anomalies recorded yet.\x1b[0m\n");
  }
}

TEST(AnomaliesCommand, JsonKeepsTheRecordsAsReceived) {
  InProcess k;
  k.login();
  k.http.json("GET", "/anomalies?limit=50", R"({"items": [{"run_id": "r1", "diff": {"z": 1.5}, "a": "é"}]})");
  EXPECT_EQ(k.run({"anomalies", "--format", "json"}), 0);
  EXPECT_EQ(k.out(), "[\n  {\n    \"run_id\": \"r1\",\n    \"diff\": {\n      \"z\": 1.5\n    },\n    \"a\": \"\\u00e9\"\n  }\n]\n");
  // The same target is scripted again with a new answer, and the next run must get the new one.
  // The exact comparison of the output also relies on out() holding just the latest run.
  k.http.json("GET", "/anomalies?limit=50", R"({"items": []})");
  EXPECT_EQ(k.run({"anomalies", "list", "--format", "json"}), 0);
  EXPECT_EQ(k.out(), "[]\n");
  k.http.json("GET", "/anomalies/r%201?namespace=n", R"({"b": 1, "a": 2})");
  EXPECT_EQ(k.run({"anomalies", "show", "r 1", "-n", "n", "--format", "json"}), 0);
  EXPECT_EQ(k.out(), "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
}

// An empty run id passes the parser, and the command answers with its usage line on stderr. An id
// with .. segments is refused with the same status 2, because it would point outside the anomalies
// path. No request may leave in either case.
TEST(AnomaliesCommand, ShowWithAnEmptyRunIdIsAUsageError) {
  InProcess k;
  k.login();
  EXPECT_EQ(k.run({"anomalies", "show", ""}), 2);
  EXPECT_EQ(k.err(), "kiv anomalies show <run_id>\n");
  EXPECT_EQ(k.out(), "");
  EXPECT_EQ(k.run({"anomalies", "show", "a/../../admin"}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

// A slash in a run id stays a path separator, while é is percent-encoded by its UTF-8 bytes, C3
// A9.
TEST(AnomaliesCommand, ShowKeepsSlashesOfTheRunId) {
  InProcess k;
  k.login();
  k.http.json("GET", "/anomalies/team-a/run%C3%A9", R"({"run_id": "team-a/runé"})");
  EXPECT_EQ(k.run({"anomalies", "show", "team-a/runé"}), 0) << k.err();
  // rfind with position 0 can match at the start alone, so this is a starts-with test; the
  // remaining lines of the record are left unchecked.
  EXPECT_EQ(k.out().rfind(label("Run:") + "team-a/runé\n", 0), 0u);
}

// The namespace travels in the query and the recipients in the body, split and trimmed before
// sending.
TEST(AnomaliesCommand, SetRecipientsSendsTheTrimmedList) {
  InProcess k;
  k.login();
  k.http.json("PUT", "/anomalies/recipients?namespace=team%20a",
              R"({"namespace": "team a", "recipients": ["a@x.io", "b@y.io"]})");
  EXPECT_EQ(k.run({"anomalies", "set-recipients", "a@x.io, b@y.io", "-n", "team a"}), 0) << k.err();
  EXPECT_EQ(k.http.requests().back().body, R"({"recipients":["a@x.io","b@y.io"]})");
  EXPECT_EQ(k.out(), c(GREEN, "Recipients updated for namespace team a:") + "\n  - a@x.io\n  - b@y.io\n");

  // One scripted answer serves both rounds of the loop. No -n is given, so the target has no query
  // and the name in the confirmation comes from the answer.
  k.http.json("PUT", "/anomalies/recipients", R"({"namespace": "team-a", "recipients": []})");
  // An empty text and one of bare commas both send an empty list, which is how recipients are
  // cleared.
  for (const char* cleared : {"", " , ,"}) {
    EXPECT_EQ(k.run({"anomalies", "set-recipients", cleared}), 0) << k.err();
    EXPECT_EQ(k.http.requests().back().body, R"({"recipients":[]})");
    EXPECT_EQ(k.out(), c(YELLOW, "Cleared recipients for namespace team-a.") + "\n");
  }
}

// Unknown actions, unknown formats and an option of another action (--limit belongs to the list)
// end with 2 before a request is made.
TEST(AnomaliesCommand, UnknownActionsAndFormatsAreTheParsers) {
  InProcess k;
  k.login();
  EXPECT_EQ(k.run({"anomalies", "purge"}), 2);
  EXPECT_EQ(k.run({"anomalies", "--format", "yaml"}), 2);
  EXPECT_EQ(k.run({"anomalies", "set-recipients", "a", "--limit", "3"}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

}  // namespace
}  // namespace kiv
