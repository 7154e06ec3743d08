// Gateway metrics: label extraction, sample accumulation, the table.
#include <gtest/gtest.h>

#include "commands/resources/views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::WHITE,
    kivtest::expected::AMBER, kivtest::expected::GRAY;

TEST(ExtractLabel, Cases) {
  // value tells two results apart: nullopt when the line has no such label, an empty string when
  // the label is there with nothing between its quotes.
  struct Case {
    std::string line;
    std::string label;
    std::optional<std::string> value;
  };
  // The input lines are raw strings, so their backslashes reach the parser. In the note case an
  // escaped quote becomes a quote and an escaped backslash becomes one backslash, which leaves a
  // backslash and the letter n, not a line break. In the model case the comma and the escaped
  // quotes belong to the value, so the search has to step over quoted text before it looks for the
  // next name. A value without a closing quote runs to the end of the line; one without an opening
  // quote counts as absent.
  const std::vector<Case> cases = {
      {R"(m{workload="a",status="ok"} 3)", "workload", "a"},
      {R"(m{status="ok",workload="b"} 3)", "status", "ok"},
      {R"(m{workload=""} 3)", "workload", ""},
      {R"(m{model="x"} 3)", "workload", std::nullopt},
      {R"(m{parent_workload="router",workload="outer"} 3)", "workload", "outer"},  // whole names only
      {R"(m{upstream_status="error",status="ok"} 3)", "status", "ok"},
      {R"(m{upstream_status="error"} 3)", "status", std::nullopt},
      {R"(m{model="a,workload=\"x\"",workload="w"} 3)", "workload", "w"},  // not inside a value
      {R"(m{ a = "1" , workload = "sp" } 3)", "workload", "sp"},
      {R"(m{note="say \"hi\"\\n"} 3)", "note", "say \"hi\"\\n"},
      {R"(m{workload="unterminated)", "workload", "unterminated"},
      {R"(m{workload=a} 3)", "workload", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(_extract_label(k.line, k.label), k.value) << k.line;
}

// The visible row of one workload: its cells after the two-space indent.
std::string row(const std::string& table, const std::string& workload) {
  // The name has to be passed exactly as its cell holds it, padding included: callers pad w to 22
  // characters but pass a 25-letter name bare.
  const std::string start = "  " + c(WHITE, workload);
  // The line break in front ties the match to the start of a line. A missing row gives an empty
  // string, which then fails the caller's comparison.
  const std::size_t at = table.find("\n" + start);
  if (at == std::string::npos) return "";
  const std::size_t end = table.find('\n', at + 1);
  return table.substr(at + 1, end - at - 1);
}

TEST(MetricsView, WholeTable) {
  // idle has a token count of 0 and no samples; it still gets a row, with a gray dash for tokens
  // rather than a 0.
  const Json usage = {{"usageByWorkload", {{"digest", 1500}, {"idle", 0}}}};
  // For digest, 3 + 4 + 1 gives 8 requests with status ok; the error sample gives 2 errors and is
  // not part of the 8; 3.0 seconds over 2 requests give 1.5s. The sample with parent_workload and
  // upstream_status is counted for digest as ok only if label names are matched whole.
  const Json metrics =
      "# HELP kiv_llm_requests_total Requests\n"
      "kiv_llm_requests_total{workload=\"digest\",model=\"m1\",status=\"ok\"} 3\n"
      "kiv_llm_requests_total{workload=\"digest\",model=\"m2\",status=\"ok\"} 4\n"
      "kiv_llm_requests_total{workload=\"digest\",status=\"error\"} 2\n"
      "kiv_llm_requests_total{parent_workload=\"router\",workload=\"digest\",upstream_status=\"error\",status=\"ok\"} 1\n"
      "kiv_llm_request_duration_seconds_sum{workload=\"digest\"} 3.0\n"
      "kiv_llm_request_duration_seconds_count{workload=\"digest\"} 2\n";
  // Padding counts characters on screen, not bytes: the dash takes three bytes in UTF-8, yet it is
  // padded as one column. The rule is built in a loop because its character does not fit the
  // single char that the repeating std::string constructor takes.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Metrics") + "  " + c(DIM, "namespace: team-a") + "\n\n" +
      "  " + c(DIM, "WORKLOAD" + sp(14) + " TOKENS TODAY" + sp(2) + " REQUESTS" + sp(2) + " ERRORS" + sp(2) +
                        " AVG LATENCY") + "\n" +
      "  " + c(GRAY, [] { std::string r; for (int i = 0; i < 70; ++i) r += "─"; return r; }()) + "\n" +
      "  " + c(WHITE, "digest" + sp(16)) + " 1.5K" + sp(10) + " 8" + sp(9) + " " + c(RED, "2") + sp(7) + " 1.5s\n" +
      "  " + c(WHITE, "idle" + sp(18)) + " " + c(GRAY, "—") + sp(13) + " 0" + sp(9) + " " + c(GRAY, "0") + sp(7) + " " +
      c(GRAY, "—") + "\n" +
      "\n";
  EXPECT_EQ(render_metrics(usage, metrics, "team-a"), expected);
}

TEST(MetricsView, WhichWorkloadsAreShownAndInWhatOrder) {
  // A row needs a token entry or a request sample with status ok; b has only the latter. Errors or
  // latency alone open no row, and samples whose workload label is missing or empty are dropped,
  // so their value 9 must not turn up in the output.
  const Json metrics =
      "kiv_llm_requests_total{workload=\"b\",status=\"ok\"} 1\n"
      "kiv_llm_requests_total{workload=\"only-errors\",status=\"error\"} 5\n"
      "kiv_llm_request_duration_seconds_sum{workload=\"only-latency\"} 1.0\n"
      "kiv_llm_request_duration_seconds_count{workload=\"only-latency\"} 1\n"
      "kiv_llm_requests_total{status=\"ok\"} 9\n"
      "kiv_llm_requests_total{workload=\"\",status=\"ok\"} 9\n";
  const Json usage = {{"usageByWorkload", {{"a", 10}, {"A", 20}}}};
  const std::string out = render_metrics(usage, metrics, "ns");
  // Color, name and one padding blank together single out the workload cell; a bare letter would
  // also match the title or header text.
  const std::size_t A = out.find(WHITE + std::string("A ")), a = out.find(WHITE + std::string("a ")), b = out.find(WHITE + std::string("b "));
  // These have to stop the test: npos is the largest size_t, so a missing row would still pass as
  // the right-hand side of the comparisons below.
  ASSERT_NE(A, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(A, a);
  EXPECT_LT(a, b);
  EXPECT_EQ(out.find("only-"), std::string::npos);
  EXPECT_EQ(out.find(" 9"), std::string::npos);
}

TEST(MetricsView, Cells) {
  struct Case {
    std::string samples;  // lines for workload w
    Json tokens;          // usage tokens of w, null for none
    std::string cells;    // the row after the workload cell
  };
  const std::string ok = "kiv_llm_requests_total{workload=\"w\",status=\"ok\"} ";
  const std::string sum = "kiv_llm_request_duration_seconds_sum{workload=\"w\"} ";
  const std::string count = "kiv_llm_request_duration_seconds_count{workload=\"w\"} ";
  const std::string no_tokens = " " + c(GRAY, "—") + sp(13);
  const std::string no_errors = " " + c(GRAY, "0") + sp(7);
  const std::string no_latency = " " + c(GRAY, "—");
  // Latency keeps its fractions where request counts do not: (0.25 + 0.5) / 2 = 0.375, shown as
  // 0.4s. With the infinite sum skipped and a count of 0 there is nothing to divide, so the dash
  // appears. A token value that is text counts as none.
  const std::vector<Case> cases = {
      {"", 950, " 950" + sp(11) + " 0" + sp(9) + no_errors + no_latency},
      {"", 1500, " 1.5K" + sp(10) + " 0" + sp(9) + no_errors + no_latency},
      {"", 2000000, " 2.0M" + sp(10) + " 0" + sp(9) + no_errors + no_latency},
      {"", "lots", no_tokens + " 0" + sp(9) + no_errors + no_latency},
      // Integer samples are truncated toward zero before they add up.
      {ok + "2.9\n" + ok + "1.9\n", nullptr, no_tokens + " 3" + sp(9) + no_errors + no_latency},
      {ok + "1\n" + sum + "0.25\n" + sum + "0.5\n" + count + "2\n", nullptr,
       no_tokens + " 1" + sp(9) + no_errors + " 0.4s"},
      // Values that are not finite numbers are skipped, as is a value that is no number.
      {ok + "1\n" + ok + "NaN\n" + ok + "+Inf\n" + ok + "many\n" + sum + "Inf\n" + count + "0\n", nullptr,
       no_tokens + " 1" + sp(9) + no_errors + no_latency},
      // Blank-separated last field, CRLF line ends.
      {ok + "\t4 \r\n", nullptr, no_tokens + " 4" + sp(9) + no_errors + no_latency},
  };
  for (const auto& k : cases) {
    // A null token count leaves out the whole usageByWorkload member, so such a row exists only
    // because of its samples.
    const Json usage = k.tokens.is_null() ? Json::object() : Json{{"usageByWorkload", {{"w", k.tokens}}}};
    const std::string r = row(render_metrics(usage, Json(k.samples), "ns"), "w" + sp(21));
    EXPECT_EQ(r, "  " + c(WHITE, "w" + sp(21)) + k.cells) << k.samples;
  }
}

TEST(MetricsView, ALongWorkloadNamePushesItsRow) {
  // The name column is 22 wide. A name of 25 letters is neither cut nor padded, so the cells after
  // it move three columns to the right.
  const std::string name(25, 'x');
  const Json usage = {{"usageByWorkload", {{name, 5}}}};
  const std::string r = row(render_metrics(usage, nullptr, "ns"), name);
  EXPECT_EQ(r, "  " + c(WHITE, name) + " 5" + sp(13) + " 0" + sp(9) + " " + c(GRAY, "0") + sp(7) + " " + c(GRAY, "—"));
}

TEST(MetricsView, SourcesThatGaveNothing) {
  const Json samples = "kiv_llm_requests_total{workload=\"w\",status=\"ok\"} 2\n";
  // A null source and an empty object lead to the same sentence, with no title or header above it.
  EXPECT_EQ(render_metrics(nullptr, nullptr, "ns"), "No metrics available yet.\n");
  EXPECT_EQ(render_metrics(Json::object(), Json::object(), "ns"), "No metrics available yet.\n");
  // A metrics answer that is not a text yields no samples.
  EXPECT_EQ(render_metrics(Json::object(), Json::array({samples}), "ns"), "No metrics available yet.\n");
  // Without the usage summary the samples still show, with a gray dash for tokens.
  EXPECT_NE(render_metrics(nullptr, samples, "ns").find(c(WHITE, "w" + sp(21)) + " " + c(GRAY, "—") + sp(13) + " 2"),
            std::string::npos);
}

}  // namespace
}  // namespace kiv
