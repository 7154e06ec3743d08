// `kiv get` views through the built binary: the optional calls that may fail
// without ending the view, the context's part in the agent table, and
// platform text that tries to drive the terminal.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// The size check must come first. With a 3-character s and a 5-character tail the unsigned
// subtraction would wrap around to a huge offset, and compare() would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Has no pods member on purpose: the expected tail below still shows 0/1 for it.
const Json AGENT = {{"name", "digest"}, {"type", "service"}, {"phase", "Running"}, {"tokensToday", 42}};
// The last two lines of the field block. The detail tests anchor on it to tell whether a usage
// section follows or just the closing blank line.
const std::string FIELDS_TAIL = "  Tokens today       42\n  Pods               0/1\n";

// Matching the end of the output proves both that the section comes after the fields and that
// nothing is printed after it.
TEST(GetAgentDetail, UsageSectionsFollowTheFields) {
  FakePlatform platform;
  platform.json("GET", "/agents/digest", AGENT);
  // The extra braces around the record make secrets a list of one entry.
  platform.json("GET", "/agents/digest/usage",
                {{"secrets", {{{"name", "gh"}, {"lastUsedAge", "2m"}, {"lastUsedBy", "digest"}}}}});
  KivHome home;
  home.login(platform);
  const auto r = run_kiv(home, {"get", "agent", "digest"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The secret's name is padded to 28 columns (2 for gh plus 26 spaces), followed by a space and
  // the age.
  EXPECT_TRUE(ends_with(r.out, FIELDS_TAIL + "\n  " + BOLD + "Secrets used" + RESET + "\n    gh" +
                                   std::string(26, ' ') + " 2m  " + GRAY + "by digest" + RESET + "\n\n"))
      << r;
}

// The usage call is optional. Whatever way it fails, the record already fetched is still shown and
// the exit status stays 0, with the failure reported on stderr.
TEST(GetAgentDetail, AFailedUsageCallLeavesTheDetailAndStatusZero) {
  struct Case {
    std::string what;
    std::function<void(FakePlatform&)> route;
    std::string err;  // the start of what api_call reported
  };
  // Three kinds of failure: an HTTP error with a JSON message, a 200 whose body is not JSON, and a
  // connection reset in the middle of the body. The first has its whole line checked, the other
  // two just the "Error: " start.
  const std::vector<Case> cases = {
      {"404", [](FakePlatform& p) { p.error("GET", "/agents/digest/usage", 404, Json("usage not tracked")); },
       RED + "Error: usage not tracked" + RESET + "\n"},
      {"not JSON",
       [](FakePlatform& p) { p.raw("GET", "/agents/digest/usage", 200, {{"Content-Type", "text/plain"}}, "n/a"); },
       RED + "Error: "},
      {"reset", [](FakePlatform& p) { p.stream("GET", "/agents/digest/usage", {{"{\"secr", {}}}, StreamEnd::Reset); },
       RED + "Error: "},
  };
  for (const auto& k : cases) {
    // A new platform and home per case keep the routes and the request count of one case out of
    // the next.
    FakePlatform platform;
    platform.json("GET", "/agents/digest", AGENT);
    k.route(platform);
    KivHome home;
    home.login(platform);
    const auto r = run_kiv(home, {"get", "agent", "digest"});
    EXPECT_EQ(r.status, 0) << k.what << r;
    EXPECT_TRUE(r.out.starts_with("\n  " + BOLD + "Agent:" + RESET + " " + WHITE + "digest" + RESET)) << k.what << r;
    // The fields are followed by one blank line and nothing else, so no empty usage section may
    // appear.
    EXPECT_TRUE(ends_with(r.out, FIELDS_TAIL + "\n")) << k.what << r;
    EXPECT_TRUE(r.err.starts_with(k.err)) << k.what << r;
    // Exactly one request: a failed usage call is not tried again.
    EXPECT_EQ(platform.requests("/agents/digest/usage").size(), 1u) << k.what;
  }
}

// Two lines carry identical labels, and their values must be added, not overwritten: the row below
// shows 3 + 4 = 7. The error sample stands in its own column as 1 and is not part of the 7.
const std::string SAMPLES =
    "kiv_llm_requests_total{workload=\"digest\",status=\"ok\"} 3\n"
    "kiv_llm_requests_total{workload=\"digest\",status=\"ok\"} 4\n"
    "kiv_llm_requests_total{workload=\"digest\",status=\"error\"} 1\n";

// The table joins two independent answers by workload name, /usage for tokens and
// /prometheus-metrics for the counts. Losing one must cost just its own columns and one error
// line.
TEST(GetMetrics, EitherSourceMayFail) {
  struct Case {
    std::string what;
    std::function<void(FakePlatform&)> route;
    std::string row;  // the digest row, or "" for no table
    int error_lines;
  };
  // The name cell is 22 columns wide: 6 for digest and 16 spaces, with the padding inside the
  // colour.
  const std::string digest_cell = "  " + WHITE + "digest" + std::string(16, ' ') + RESET + " ";
  // A lost usage answer shows a dash for the tokens, while lost metrics show 0 for the counts. The
  // samples must arrive as a JSON string: as plain text they are an error even with status 200. A
  // JSON list is valid JSON but not a string, so it adds no rows and reports no error.
  const std::vector<Case> cases = {
      {"both answer",
       [&](FakePlatform& p) {
         p.json("GET", "/usage", {{"usageByWorkload", {{"digest", 1500}}}});
         p.json("GET", "/prometheus-metrics", Json(SAMPLES));
       },
       digest_cell + "1.5K" + std::string(10, ' ') + " 7" + std::string(9, ' ') + " " + RED + "1" + RESET +
           std::string(7, ' ') + " " + GRAY + "—" + RESET + "\n",
       0},
      {"usage fails",
       [&](FakePlatform& p) {
         p.error("GET", "/usage", 500, Json("usage store down"));
         p.json("GET", "/prometheus-metrics", Json(SAMPLES));
       },
       digest_cell + GRAY + "—" + RESET + std::string(13, ' ') + " 7",
       1},
      {"metrics fail",
       [&](FakePlatform& p) {
         p.json("GET", "/usage", {{"usageByWorkload", {{"digest", 1500}}}});
         p.error_text("GET", "/prometheus-metrics", 502, "bad gateway");
       },
       digest_cell + "1.5K" + std::string(10, ' ') + " 0" + std::string(9, ' ') + " " + GRAY + "0" + RESET,
       1},
      {"metrics as plain text",
       [&](FakePlatform& p) {
         p.json("GET", "/usage", {{"usageByWorkload", {{"digest", 1500}}}});
         p.raw("GET", "/prometheus-metrics", 200, {{"Content-Type", "text/plain"}}, SAMPLES);
       },
       digest_cell + "1.5K" + std::string(10, ' ') + " 0" + std::string(9, ' '),
       1},
      {"metrics as a list",
       [&](FakePlatform& p) {
         p.json("GET", "/usage", Json::object());
         p.json("GET", "/prometheus-metrics", Json::array({SAMPLES}));
       },
       "", 0},
      {"both fail",
       [&](FakePlatform& p) {
         p.error("GET", "/usage", 500, Json("down"));
         p.error("GET", "/prometheus-metrics", 500, Json("down"));
       },
       "", 2},
  };
  for (const auto& k : cases) {
    FakePlatform platform;
    k.route(platform);
    KivHome home;
    // The third argument is the namespace the login stores; the table title must show it although
    // no -n is given.
    home.login(platform, "t", "team-a");
    const auto r = run_kiv(home, {"get", "metrics"});
    EXPECT_EQ(r.status, 0) << k.what << r;
    if (k.row.empty()) {
      EXPECT_EQ(r.out, "No metrics available yet.\n") << k.what << r;
    } else {
      EXPECT_NE(r.out.find(DIM + "namespace: team-a" + RESET), std::string::npos) << k.what << r;
      EXPECT_NE(r.out.find(k.row), std::string::npos) << k.what << r;
    }
    std::size_t lines = 0;
    // Each hit is counted and the search then resumes one character later, until find() returns
    // npos. Two messages thus give 2, wherever they stand in stderr.
    for (std::size_t at = 0; (at = r.err.find(RED + "Error: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(k.error_lines)) << k.what << r;
    // Both paths are asked for in every case, so a failure of one must not skip the other.
    EXPECT_EQ(platform.requests().size(), 2u) << k.what;
  }
}

// A context of "*" covers all namespaces and adds a NAMESPACE column; -n narrows the view and
// removes the column again.
TEST(GetAgentList, AdminContextShowsEveryNamespace) {
  FakePlatform platform;
  // b1 has no type, which matters for the filter runs below.
  platform.json("GET", "/agents",
                Json::parse(R"([{"name": "a1", "namespace": "team-a", "type": "task"},
                                {"name": "b1", "namespace": "research"}])"));
  KivHome home;
  home.login(platform, "t", "*");

  auto r = run_kiv(home, {"get"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find(DIM + "namespace: all namespaces" + RESET), std::string::npos) << r;
  EXPECT_NE(r.out.find("\n  " + DIM + "NAMESPACE  NAME"), std::string::npos) << r;
  // The cell is as wide as its heading: research with 3 spaces and NAMESPACE with 2 both take 11
  // columns.
  EXPECT_NE(r.out.find("\n  " + GRAY + "research   " + RESET + WHITE + "b1" + RESET), std::string::npos) << r;

  r = run_kiv(home, {"get", "agents", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find(DIM + "namespace: team-a" + RESET), std::string::npos) << r;
  EXPECT_EQ(r.out.find("NAMESPACE"), std::string::npos) << r;

  // a1 is a task and goes; b1 stays, so a missing type counts as service.
  r = run_kiv(home, {"get", "agents", "--type", "service"});
  EXPECT_EQ(r.out.find("a1"), std::string::npos) << r;
  EXPECT_NE(r.out.find(WHITE + "b1" + RESET), std::string::npos) << r;

  // Replaces the answer for this path. The list now holds one task, so the filter leaves nothing,
  // and the view must say so in the same words as for an empty list.
  platform.json("GET", "/agents", Json::parse(R"([{"name": "a1", "type": "task"}])"));
  r = run_kiv(home, {"get", "agents", "--type", "service"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "No agents found.\n");
}

// First gets a reference output from a list sent in one go, then serves the same text in pieces or
// damaged. A good answer must give identical output however it is cut; a bad one must print no
// table at all, even when complete records came before the damage.
TEST(GetAgentList, AListArrivingInPiecesIsShownAsAWholeOneOrNotAtAll) {
  // The names "s]" and "b\"1]" put brackets and an escaped quote inside strings. A reader that
  // looked for the end of a record or of the array without tracking strings would stop too early.
  const std::string list =
      R"([{"name": "a1", "phase": "Running", "models": ["m"], "url": "https://a1", "skills": [{"name": "s]"}]},)"
      R"( {"name": "b\"1]", "phase": "Failed", "services": ["gh"]}, {"name": "c1", "skills": ["x"]}])";
  FakePlatform whole_platform;
  whole_platform.raw("GET", "/agents", 200, {{"Content-Type", "application/json"}}, list);
  KivHome whole_home;
  whole_home.login(whole_platform);
  const auto whole = run_kiv(whole_home, {"get", "agents"});
  ASSERT_EQ(whole.status, 0) << whole;
  // Checks the reference itself, because the cases below compare with it and would otherwise
  // accept a shared mistake.
  EXPECT_NE(whole.out.find(WHITE + "b\"1]" + RESET), std::string::npos) << whole;

  struct Case {
    std::string what;
    std::vector<std::string> pieces;
    StreamEnd end;
    int status;
    std::string err;  // the start of stderr
  };
  std::vector<std::string> bytes;
  // Builds a string of one copy of c, so that every possible cut is tried, including those inside
  // an escape.
  for (const char c : list) bytes.emplace_back(1, c);
  const std::string not_json = RED + "Error: the platform's answer to GET /agents is not JSON" + RESET + "\n";
  // Offset 40 falls inside the models key of the first record. Offset 120 lies past that whole
  // record, which ends with its comma at 102, and just after the second one's name. The damaged
  // cases thus fail after usable data has arrived, yet must end with status 1.
  const std::vector<Case> cases = {
      {"a byte at a time", bytes, StreamEnd::Finish, 0, ""},
      {"cut inside a record", {list.substr(0, 40), list.substr(40)}, StreamEnd::Finish, 0, ""},
      {"a broken record after good ones", {list.substr(0, 120), "{\"name\": tru}]"}, StreamEnd::Finish, 1, not_json},
      {"the array never closed", {list.substr(0, list.size() - 1)}, StreamEnd::Finish, 1, not_json},
      {"text after the array", {list, " x"}, StreamEnd::Finish, 1, not_json},
      {"the connection reset midway", {list.substr(0, 120)}, StreamEnd::Reset, 1, RED + "Error: "},
  };
  for (const auto& k : cases) {
    FakePlatform platform;
    std::vector<Piece> pieces;
    for (const auto& p : k.pieces) pieces.push_back({p, {}});
    platform.stream("GET", "/agents", pieces, k.end, "application/json");
    KivHome home;
    home.login(platform);
    const auto r = run_kiv(home, {"get", "agents"});
    EXPECT_EQ(r.status, k.status) << k.what << r;
    EXPECT_EQ(r.out, k.status == 0 ? whole.out : "") << k.what << r;
    // For the good cases k.err is empty and starts_with() holds for any text, so the second half
    // is what demands a silent stderr.
    EXPECT_TRUE(r.err.starts_with(k.err) && (k.status != 0 || r.err.empty())) << k.what << r;
  }

  // An answer that is not a list shows no agents.
  whole_platform.json("GET", "/agents", {{"items", Json::array()}});
  const auto other = run_kiv(whole_home, {"get", "agents"});
  EXPECT_EQ(other.status, 0) << other;
  EXPECT_EQ(other.out, "No agents found.\n");
}

TEST(GetAgentList, NullFieldsReadAsAbsent) {
  FakePlatform platform;
  // Every member is present but null, which differs from a missing one: code that just tests for
  // the key would go on to read a value of the wrong type.
  platform.json("GET", "/agents", Json::parse(R"([{"name": null, "type": null, "phase": null, "uptime": null,
    "models": null, "pods": null, "tokensToday": null, "costTodayUSD": null, "url": null, "services": null,
    "skills": null, "namespace": null}])"));
  KivHome home;
  home.login(platform);
  const auto r = run_kiv(home, {"get"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("null"), std::string::npos) << r;
  // The null type still gets the s cell, and the cell after it falls back to a dash.
  EXPECT_NE(r.out.find(GRAY + "s   " + RESET + " " + GRAY + "—" + RESET), std::string::npos) << r;
  // A null url must not bring up the URL heading.
  EXPECT_EQ(r.out.find("URL"), std::string::npos) << r;
}

// The partial message "Hel" is left out, while the tool call is shown although it is partial too.
// So the flag alone does not hide an event; a filter on it has to look at the type as well.
TEST(GetEvents, PartialFragmentsAndTheEventsMember) {
  FakePlatform platform;
  platform.json("GET", "/agents/s1/events", Json::parse(R"({"events": [
    {"timestamp": "2025-01-31T12:00:00Z", "type": "agent.message", "partial": true, "content": "Hel"},
    {"timestamp": "2025-01-31T12:00:01Z", "type": "agent.message", "content": "Hello"},
    {"timestamp": "2025-01-31T12:00:02Z", "type": "agent.tool_use", "partial": true, "name": "ls", "input": {"p": "/"}}
  ]})"));
  KivHome home;
  home.login(platform);
  const auto r = run_kiv(home, {"get", "events", "s1"});
  ASSERT_EQ(r.status, 0) << r;
  // Type names are padded to 30 columns, 13 + 17 and 14 + 16. The timestamp loses its T and Z, and
  // a tool call is written as its name with the input as JSON in parentheses.
  EXPECT_EQ(r.out, GRAY + "2025-01-31 12:00:01" + RESET + "  " + "\x1b[32m" + "agent.message" + std::string(17, ' ') +
                       RESET + "  Hello\n" + GRAY + "2025-01-31 12:00:02" + RESET + "  " + "\x1b[38;5;214m" +
                       "agent.tool_use" + std::string(16, ' ') + RESET + "  ls({\"p\": \"/\"})\n");
}

TEST(GetViews, PlatformTextCannotDriveTheTerminal) {
  FakePlatform platform;
  // The agent text tries to set the window title and the title text to clear the screen and move
  // the cursor.
  platform.json("GET", "/sessions", Json::parse(R"([{"name": "s1", "agent": "a\u001b]0;pwned\u0007",
    "phase": "Running", "title": "\u001b[2J\u001b[Hcleared"}])"));
  // U+009B is a single control character that terminals may take for the start of an escape
  // sequence, and the carriage return would let later text overwrite the line.
  platform.json("GET", "/secrets/k", Json::parse(R"({"name": "k\u009b31m", "keys": ["a\rb"]})"));
  KivHome home;
  home.login(platform);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "sessions"}, {"get", "secret", "k"}}) {
    const auto r = run_kiv(home, args);
    ASSERT_EQ(r.status, 0) << r;
    // The views use escape codes for their own colours, so this looks for particular sequences and
    // not for a bare escape character. U+009B is searched for as its two UTF-8 bytes.
    for (const char* bad : {"\x1b]", "\x1b[2J", "\x1b[H", "\x07", "\xc2\x9b", "\r"}) {
      EXPECT_EQ(r.out.find(bad), std::string::npos) << ::testing::PrintToString(args) << r;
    }
  }
}

}  // namespace
}  // namespace kivtest
