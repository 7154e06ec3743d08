// The audit chain: the detail of each event type, the listing lines, the
// verdicts, the since value, and whole command lines against a script.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/observability/audit.hpp"
#include "commands/observability/audit_view.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;
using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN, kivtest::expected::YELLOW,
    kivtest::expected::CYAN, kivtest::expected::WHITE;

// One row or more per event type, each with its own layout. Fields are joined by two spaces and a
// missing one leaves its separators behind, so a SERVICE_CALL without fields is six spaces and the
// cross.
TEST(AuditDetail, ByEventType) {
  const std::string ok = c(GREEN, "✓"), no = c(RED, "✗");
  // Both are longer than the cuts they test: a resource stops at 40 characters, a tool input at
  // 60.
  const std::string long_resource(50, 'r'), long_input(70, 'i');
  struct Case {
    Json event;
    std::string detail;
  };
  // EXEC shows the command and the arguments after argv[0], up to 120 characters; argv[0] is
  // dropped even when the command is missing. In PASSTHROUGH "/v1/" uses 4 of the resource's 40
  // characters, leaving 36. Guard scores have four decimals, so 0.98765 shows as 0.9877, and an
  // unknown GUARD. type keeps the guard layout. Other types show the event as one line of JSON cut
  // at 80, whose escapes already make control characters harmless to the terminal.
  const std::vector<Case> cases = {
      {{{"type", "EXEC"}, {"command", "ls"}, {"argv", {"ls", "-la", "/tmp"}}}, "ls -la /tmp"},
      {{{"type", "EXEC"}, {"command", "ls"}, {"argv", {"ls"}}}, "ls"},
      {{{"type", "EXEC"}, {"command", "sh"}}, "sh"},
      {{{"type", "EXEC"}, {"argv", {"python", "run.py"}}}, "run.py"},
      {{{"type", "EXEC"}, {"command", std::string(130, 'x')}}, std::string(120, 'x')},
      {{{"type", "SERVICE_CALL"}, {"provider", "github"}, {"action", "read"}, {"resource", long_resource}, {"allowed", true}},
       "github  read  " + std::string(40, 'r') + "  " + ok},
      {{{"type", "POLICY_DENY"}, {"provider", "github"}, {"action", "write"}, {"resource", "repo"}, {"allowed", false}},
       "github  write  repo  " + no},
      {{{"type", "SERVICE_CALL"}}, "      " + no},
      {{{"type", "PASSTHROUGH"}, {"method", "GET"}, {"host", "api.example.com"}, {"resource", "/v1/" + long_resource}},
       "GET api.example.com/v1/" + std::string(36, 'r')},
      {{{"type", "LLM_CALL"}, {"workload", "digest"}, {"model", "m1"}, {"input_tokens", 1200}, {"output_tokens", 80},
        {"latency_ms", 950}},
       "digest  m1  in=1200 out=80  950ms"},
      {{{"type", "LLM_CALL"}}, "    in=0 out=0  0ms"},
      {{{"type", "TOOL_CALL"}, {"workload", "w"}, {"tool_name", "search"}, {"tool_input", long_input}},
       "w  search  " + std::string(60, 'i')},
      {{{"type", "TOOL_CALL"}, {"workload", "w"}, {"tool_name", "t"}, {"tool_input", {{"q", "x"}}}}, "w  t  {\"q\": \"x\"}"},
      {{{"type", "BUDGET_EXCEEDED"}, {"workload", "w"}, {"model", "m"}, {"tokens_used", 5000}, {"limit", 4000}},
       "w  m  5000/4000"},
      {{{"type", "GUARD.VIOLATION_AUDIT"}, {"binding", "pii"}, {"where", "input"}, {"label", "pii"}, {"score", 0.5}},
       "pii  input  pii=0.5000"},
      {{{"type", "GUARD.VIOLATION_ENFORCE"}, {"binding", "b"}, {"where", "tool_result"}, {"tool", "fetch"},
        {"label", "injection"}, {"score", 0.98765}, {"payload", std::string(70, 'p')}},
       "b  tool_result  tool=fetch  injection=0.9877  \"" + std::string(60, 'p') + "\""},
      {{{"type", "GUARD.SOMETHING_NEW"}}, "    =0.0000"},
      {{{"type", "CUSTOM"}, {"note", std::string(100, 'n')}},
       std::string("{\"type\": \"CUSTOM\", \"note\": \"" + std::string(100, 'n')).substr(0, 80)},
      {{{"type", "CUSTOM"}, {"note", "café\x1b[2J"}}, "{\"type\": \"CUSTOM\", \"note\": \"caf\\u00e9\\u001b[2J\"}"},
      {Json::object(), "{}"},
      // Platform text cannot drive the terminal from a detail.
      {{{"type", "EXEC"}, {"command", "rm\x1b[2J"}, {"argv", {"rm", "a\nb"}}}, "rm\xEF\xBF\xBD[2J a b"},
  };
  // The dumped event identifies the failing row.
  for (const auto& k : cases) EXPECT_EQ(_audit_detail(k.event), k.detail) << k.event.dump();
}

// The match is exact and case-sensitive: "exec" in lower case gets no colour. An empty result
// means the type is printed without colour sequences, as the CUSTOM line of the listing below
// shows.
TEST(AuditTypeColor, KnownTypesOnly) {
  EXPECT_EQ(_audit_type_color("SERVICE_CALL"), GREEN);
  EXPECT_EQ(_audit_type_color("PASSTHROUGH"), DIM);
  EXPECT_EQ(_audit_type_color("TOOL_CALL"), CYAN);
  EXPECT_EQ(_audit_type_color("GUARD.VIOLATION_AUDIT"), YELLOW);
  EXPECT_EQ(_audit_type_color("GUARD.UNAVAILABLE"), DIM);
  EXPECT_EQ(_audit_type_color("CUSTOM"), "");
  EXPECT_EQ(_audit_type_color("exec"), "");
}

// The records arrive as 12, 3, none, 123456 and must leave in that order, so the view does not
// sort by seq.
TEST(AuditEntries, OneLinePerRecordInTheOrderReceived) {
  const Json answer = {{"entries",
                        {{{"seq", 12}, {"timestamp", "2024-05-01T09:30:00.123456Z"}, {"hash", "h"},
                          {"event", {{"type", "EXEC"}, {"command", "ls"}, {"argv", {"ls", "-la"}}}}},
                         {{"seq", 3}, {"timestamp", "2024-05-01T08:00:00Z"}, {"event", {{"type", "CUSTOM"}}}},
                         {{"timestamp", "2024"}, {"event", {{"type", "LLM_CALL"}, {"model", "m"}}}},
                         {{"seq", 123456}, {"event", {{"type", std::string(30, 'T')}}}}}}};
  // The seq is right-aligned to 5 characters and the type padded to 24, with the padding inside
  // the colour. Longer values are kept whole and push the line to the right: 123456 and the 30
  // letters T. The timestamp is cut to 19 characters with its T turned into a space; a short one
  // passes unchanged and a missing one is empty.
  const std::string expected =
      c(DIM, "   12") + "  " + c(DIM, "2024-05-01 09:30:00") + "  " + c(YELLOW, "EXEC" + sp(20)) + "  ls -la\n" +
      c(DIM, "    3") + "  " + c(DIM, "2024-05-01 08:00:00") + "  " + "CUSTOM" + sp(18) + "  {\"type\": \"CUSTOM\"}\n" +
      c(DIM, sp(5)) + "  " + c(DIM, "2024") + "  " + c(WHITE, "LLM_CALL" + sp(16)) + "    m  in=0 out=0  0ms\n" +
      c(DIM, "123456") + "  " + c(DIM, "") + "  " + std::string(30, 'T') + "  {\"type\": \"" + std::string(30, 'T') + "\"}\n";
  EXPECT_EQ(render_audit_entries(answer), expected);
}

// An empty list, an object without entries and an answer that is a bare array all mean no entries.
// The text view says so in words, while the JSON view must stay parseable and prints an empty
// array.
TEST(AuditEntries, NoneFound) {
  for (const Json& answer : {Json{{"entries", Json::array()}}, Json::object(), Json::array()}) {
    EXPECT_EQ(render_audit_entries(answer), c(DIM, "No audit entries found.") + "\n") << answer.dump();
    EXPECT_EQ(render_audit_json(answer), "[]\n") << answer.dump();
  }
}

// The JSON view prints the records with the fields the listing leaves out, such as the hash, but
// drops the envelope around them, here the next key.
TEST(AuditEntries, JsonKeepsTheRecordsWhole) {
  const Json answer = {{"entries", {{{"seq", 0}, {"hash", "ab"}, {"event", {{"type", "É"}, {"score", 0.25}}}}}},
                       {"next", 1}};
  EXPECT_EQ(render_audit_json(answer),
            "[\n  {\n    \"seq\": 0,\n    \"hash\": \"ab\",\n    \"event\": {\n      \"type\": \"\\u00c9\",\n"
            "      \"score\": 0.25\n    }\n  }\n]\n");
}

// The two renderers split the verdict between them: the first gives a text for a valid chain and
// nullopt otherwise, the second words the failure.
TEST(AuditVerdict, ValidAndBroken) {
  EXPECT_EQ(render_audit_verified(Json{{"valid", true}, {"entries", 42}, {"first_timestamp", "2024-01-01T00:00:00Z"},
                                       {"last_timestamp", "2024-05-01T00:00:00Z"}}),
            c(GREEN, "Chain OK") + " — 42 entries verified, seq 0..41\n  first: 2024-01-01T00:00:00Z\n"
                                   "  latest: 2024-05-01T00:00:00Z\n");
  // The range runs from 0 to the count less one. 42 entries end at 41, and a missing count reads
  // as 0 and gives 0..-1.
  EXPECT_EQ(render_audit_verified(Json{{"valid", true}}),
            c(GREEN, "Chain OK") + " — 0 entries verified, seq 0..-1\n  first: ?\n  latest: ?\n");
  EXPECT_EQ(render_audit_verified(Json{{"valid", false}}), std::nullopt);
  EXPECT_EQ(render_audit_verified(Json::object()), std::nullopt);

  EXPECT_EQ(render_audit_broken(Json{{"valid", false}, {"first_broken_seq", 17}, {"reason", "hmac mismatch"}}),
            c(RED, "Chain BROKEN") + " at seq 17 — hmac mismatch\n");
  // Sequence number 0 is a real position and must be reported as such. Just a null or absent
  // number switches to the "Chain invalid" wording.
  EXPECT_EQ(render_audit_broken(Json{{"valid", false}, {"first_broken_seq", 0}}),
            c(RED, "Chain BROKEN") + " at seq 0 — unknown\n");
  EXPECT_EQ(render_audit_broken(Json{{"valid", false}, {"first_broken_seq", nullptr}, {"reason", "no key"}}),
            c(RED, "Chain invalid:") + " no key\n");
  EXPECT_EQ(render_audit_broken(Json{{"valid", false}}), c(RED, "Chain invalid:") + " unknown\n");
}

// A fixed UTC time with 789 milliseconds added, so the expected values also prove that the
// fraction of a second is dropped.
std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{789};
}

// A value ending in a lower-case h is a count of hours back from now and is sent as a time.
// Everything else goes to the platform as typed, including 7d and 24H.
TEST(AuditSince, HoursCountBackFromNowOtherValuesGoAsTyped) {
  const auto now = at(2024, 3, 1, 12, 30, 15);
  struct Case {
    std::string since;
    // nullopt means the value is refused.
    std::optional<std::string> sent;
  };
  // A sign is accepted, so -1h lies one hour ahead. 8784 hours are 366 days, which leads from 1
  // March 2024 back to 1 March 2023 across the leap day. The number must follow without a leading
  // space or a fraction. The 20-digit count does not fit 64 bits, and 20000000 hours are about
  // 2281 years, so both are refused rather than wrapped.
  const std::vector<Case> cases = {
      {"2h", "2024-03-01T10:30:15"},
      {"24h", "2024-02-29T12:30:15"},  // a leap day
      {"0h", "2024-03-01T12:30:15"},
      {"+1h", "2024-03-01T11:30:15"},
      {"-1h", "2024-03-01T13:30:15"},
      {"8784h", "2023-03-01T12:30:15"},
      {"2024-01-01", "2024-01-01"},
      {"7d", "7d"},
      {"24H", "24H"},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"},
      {"h", std::nullopt},
      {"1.5h", std::nullopt},
      {"xh", std::nullopt},
      {"-h", std::nullopt},
      {" 2h", std::nullopt},
      {"99999999999999999999h", std::nullopt},
      {"20000000h", std::nullopt},  // before the year 1
  };
  for (const auto& k : cases) EXPECT_EQ(_since_value(k.since, now), k.sent) << k.since;
}

// ── whole command lines ─────────────────────────────────────────────────

using testing_run::InProcess;

// The parameters come in the order limit, since, type, whatever was typed. An empty since is left
// out of the query. Values are percent-encoded, but colons stay readable.
TEST(AuditCommand, QueryOfTheListing) {
  InProcess k;
  k.login();
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"audit", "digest"}, "/agents/digest/audit?limit=50"},
      {{"audit", "digest", "--limit", "200", "--since", "2024-01-01"}, "/agents/digest/audit?limit=200&since=2024-01-01"},
      {{"audit", "digest", "--since", ""}, "/agents/digest/audit?limit=50"},
      {{"audit", "digest", "--type", "llm_call,guard"}, "/agents/digest/audit?limit=50&type=llm_call%2Cguard"},
      {{"audit", "digest", "--type", "guard x&y"}, "/agents/digest/audit?limit=50&type=guard%20x%26y"},
      // A since value that would split the query stays one value.
      {{"audit", "digest", "--since", "2024-01-01T00:00:00+01:00&limit=1"},
       "/agents/digest/audit?limit=50&since=2024-01-01T00:00:00%2B01:00%26limit%3D1"},
  };
  for (const auto& c : cases) {
    k.http.json("GET", c.target, R"({"entries": []})");
    EXPECT_EQ(k.run(c.args), 0) << k.err();
    // Stops the test before back() would be called on an empty vector.
    ASSERT_FALSE(k.http.requests().empty());
    EXPECT_EQ(k.http.requests().back().target, c.target);
  }
}

// Calls the handler directly, since a command line offers no way to hand in a clock. The
// in-process fixture supplies the login and the scripted platform.
TEST(AuditCommand, SinceHoursUseTheWallClockHandedIn) {
  testing_run::InProcess k;
  k.login();
  StringIo io;
  Deps deps{io, k.http, k.env};
  Pacing pacing = real_pacing();
  // Replaces just the wall clock, the one that since hours are counted from; the other pacing
  // functions stay real.
  pacing.wall = [] { return at(2024, 3, 1, 12, 30, 15); };
  // 12:30:15 less two hours is 10:30:15, so the script expects exactly that time in the query.
  k.http.json("GET", "/agents/a/audit?limit=50&since=2024-03-01T10:30:15", R"({"entries": []})");
  cmd_audit(AuditOptions{.name = "a", .since = "2h"}, deps, pacing);
  ASSERT_EQ(k.http.requests().size(), 1u);
}

// The parser takes since as plain text, so the handler finds the bad number. That is why the
// status is 1 here and not the 2 of a usage error.
TEST(AuditCommand, BadHoursEndWithOneRedLineAndNoRequest) {
  InProcess k;
  k.login();
  EXPECT_EQ(k.run({"audit", "digest", "--since", "1.5h"}), 1);
  EXPECT_EQ(k.err(), c(RED, "Error: invalid --since value '1.5h': a value ending in 'h' must be a whole number of "
                            "hours (e.g. 24h)") + "\n");
  EXPECT_EQ(k.out(), "");
  EXPECT_TRUE(k.http.requests().empty());
}

// The value xh would end the listing with an error and json would change its output. Both being
// without effect shows that verify is decided before the other options are looked at.
TEST(AuditCommand, VerifyIgnoresEveryOtherOption) {
  InProcess k;
  k.login();
  k.http.json("GET", "/agents/digest/audit/verify", R"({"valid": true, "entries": 3})");
  EXPECT_EQ(k.run({"audit", "digest", "--verify", "--format", "json", "--since", "xh", "--type", "a"}), 0) << k.err();
  EXPECT_EQ(k.out().rfind(c(GREEN, "Chain OK") + " — 3 entries verified, seq 0..2\n", 0), 0u) << k.out();
  // One request: the listing is not fetched alongside the verdict.
  EXPECT_EQ(k.http.requests().size(), 1u);
}

// A name becomes a path segment of the request, so names with .. are refused in both the listing
// and the verify form, before a request is made.
TEST(AuditCommand, NamesThatWouldLeaveThePathAreRefused) {
  InProcess k;
  k.login();
  EXPECT_EQ(k.run({"audit", "../admin"}), 2);
  EXPECT_EQ(k.run({"audit", "..", "--verify"}), 2);
  EXPECT_TRUE(k.http.requests().empty());
}

}  // namespace
}  // namespace kiv
