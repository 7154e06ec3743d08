// `kiv audit` against the fake platform: the listing and its query, the JSON
// output, and the verdict of a verification both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

TEST(Audit, ListsTheLatestRecordsOneLineEach) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok-a");
  // The listing asks for 50 records when --limit is absent. The first record's time has a fraction
  // and the second has no hashes; none of that shows in the output.
  platform.json("GET", "/agents/digest/audit?limit=50",
                {{"entries",
                  {{{"seq", 7},
                    {"timestamp", "2024-05-01T09:30:00.5Z"},
                    {"prev_hash", "aa"},
                    {"hash", "bb"},
                    {"event", {{"type", "TOOL_CALL"}, {"workload", "digest"}, {"tool_name", "search"}, {"tool_input", "news"}}}},
                   {{"seq", 8},
                    {"timestamp", "2024-05-01T09:31:00Z"},
                    {"event", {{"type", "EXEC"}, {"command", "ls"}, {"argv", {"ls", "-la", "/tmp"}}}}}}}});
  const auto r = run_kiv(home, {"audit", "digest"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The sequence number is right-aligned to 5 columns and the type is padded to 24 inside its
  // colour codes: TOOL_CALL is 9 letters plus 15 spaces, EXEC 4 plus 20. The fraction and the Z of
  // the timestamp are dropped. For EXEC the joined argv is shown, not the shorter command.
  EXPECT_EQ(r.out, c(DIM, "    7") + "  " + c(DIM, "2024-05-01 09:30:00") + "  " + c(CYAN, "TOOL_CALL" + std::string(15, ' ')) +
                       "  digest  search  news\n" + c(DIM, "    8") + "  " + c(DIM, "2024-05-01 09:31:00") + "  " +
                       c(YELLOW, "EXEC" + std::string(20, ' ')) + "  ls -la /tmp\n");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-a");
}

// The parameters go out as limit, since, type although --since is typed first. The comma in the
// type list is escaped as %2C, and a plain date is passed on as typed.
TEST(Audit, FiltersGoIntoTheQuery) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/agents/digest/audit?limit=200&since=2024-05-01&type=llm_call%2Cguard", {{"entries", Json::array()}});
  const auto r = run_kiv(home, {"audit", "digest", "--since", "2024-05-01", "--limit", "200", "--type", "llm_call,guard"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(DIM, "No audit entries found.") + "\n");
}

// Gives a UTC time without a zone suffix. The fields have fixed widths, largest unit first, so
// comparing two results as strings compares them as times. With hours = 24 at 09:30:00 UTC on 2
// May 2024 it gives 2024-05-01T09:30:00.
std::string hours_ago(int hours) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(hours));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// The exact second kiv works from can't be known, so the expected time is taken just before and
// just after the run, and the value sent must lie between the two, ends included. With TZ set to
// New York, a value built from local time would be four or five hours early and fall outside.
TEST(Audit, SinceHoursAsksForTheTimeThatManyHoursAgoInUtc) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.handler("GET", "/agents/digest/audit", [](const Request&) { return Response::json({{"entries", Json::array()}}); });
  const std::string before = hours_ago(24);
  const auto r = run_kiv(home, {"audit", "digest", "--since", "24h"}, {.env = {{"TZ", "America/New_York"}}});
  const std::string after = hours_ago(24);
  ASSERT_EQ(r.status, 0) << r;
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string query = reqs[0].query();
  ASSERT_EQ(query.rfind("limit=50&since=", 0), 0u) << query;
  // 15 is the length of "limit=50&since=", which the assertion above has found at the start.
  const std::string since = query.substr(15);
  EXPECT_TRUE(since >= before && since <= after) << since << " not in [" << before << ", " << after << "]";
}

TEST(Audit, SinceHoursThatAreNotAWholeNumberEndBeforeAnyRequest) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  const auto r = run_kiv(home, {"audit", "digest", "--since", "1.5h"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c(RED, "Error: invalid --since value '1.5h': a value ending in 'h' must be a whole number of hours (e.g. 24h)") + "\n");
  // The home is logged in, so an empty request list shows that the value is checked before
  // anything is sent.
  EXPECT_TRUE(platform.requests().empty());
}

TEST(Audit, JsonPrintsTheRecordsAsReceived) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/agents/digest/audit?limit=2",
                {{"entries", {{{"seq", 0}, {"hash", "ab"}, {"event", {{"type", "LLM_CALL"}, {"model", "ü"}}}}}}});
  const auto r = run_kiv(home, {"audit", "digest", "--format", "json", "--limit", "2"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"seq\": 0,\n    \"hash\": \"ab\",\n    \"event\": {\n      \"type\": \"LLM_CALL\",\n"
            "      \"model\": \"\\u00fc\"\n    }\n  }\n]\n");

  platform.json("GET", "/agents/digest/audit?limit=50", {{"entries", Json::array()}});
  const auto empty = run_kiv(home, {"audit", "digest", "--format", "json"});
  ASSERT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(empty.out, "[]\n");
}

TEST(Audit, VerifiedChainExitsZero) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/agents/digest/audit/verify",
                {{"valid", true}, {"entries", 1200}, {"first_timestamp", "2024-01-01T00:00:00Z"},
                 {"last_timestamp", "2024-05-01T09:31:00Z"}});
  const auto r = run_kiv(home, {"audit", "digest", "--verify", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r;
  // The range is derived from the count: 1200 entries starting at 0 end at 1199. With --verify,
  // --format json changes nothing and the verdict stays plain text.
  EXPECT_EQ(r.out, c(GREEN, "Chain OK") + " — 1200 entries verified, seq 0..1199\n" +
                       "  first: 2024-01-01T00:00:00Z\n  latest: 2024-05-01T09:31:00Z\n");
  EXPECT_EQ(r.err, "");
}

TEST(Audit, BrokenChainExitsOneWithTheVerdictOnStandardError) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/agents/digest/audit/verify",
                {{"valid", false}, {"entries", 40}, {"first_broken_seq", 17}, {"reason", "hmac mismatch"}});
  const auto broken = run_kiv(home, {"audit", "digest", "--verify"});
  EXPECT_EQ(broken.status, 1) << broken;
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, c(RED, "Chain BROKEN") + " at seq 17 — hmac mismatch\n");

  // Registering the route again replaces its answer for the next run. Without first_broken_seq the
  // verdict reads "Chain invalid:", and a missing reason becomes "unknown".
  platform.json("GET", "/agents/digest/audit/verify", {{"valid", false}});
  const auto invalid = run_kiv(home, {"audit", "digest", "--verify"});
  EXPECT_EQ(invalid.status, 1) << invalid;
  EXPECT_EQ(invalid.err, c(RED, "Chain invalid:") + " unknown\n");
}

TEST(Audit, PlatformErrorsEndWithOne) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("GET", "/agents/ghost/audit?limit=50", 404, "Agent not found");
  const auto r = run_kiv(home, {"audit", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Error: Agent not found") + "\n");
}

}  // namespace
}  // namespace kivtest
