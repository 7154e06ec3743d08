// `kiv backup run` against the fake platform: the Backup document sent as a
// manifest, its default name in UTC, the answer and the hint lines.
#include <ctime>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// Gives the UTC stamp that default names end in, whatever zone the test itself runs in: time 0
// gives 19700101-000000.
std::string utc_stamp(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The Backup expected in the request. Some tests compare its dump() with the raw body, so there
// the serialised text counts, member order included; keep to the order kiv sends when adding a
// member.
Json document(const std::string& name, const std::string& mode, const std::string& policy = "nightly") {
  return {{"apiVersion", "kiv.dev/v1"},
          {"kind", "Backup"},
          {"metadata",
           {{"name", name},
            {"labels",
             {{"kiv.dev/backup-policy", policy}, {"kiv.dev/backup-mode", mode}, {"kiv.dev/triggered-by", "cli"}}}}},
          {"spec", {{"policyRef", {{"name", policy}}}, {"mode", mode}, {"trigger", "manual"}}}};
}

std::string hints(const std::string& name) {
  return "\n  Watch progress:  " + c(DIM, "kubectl get backup " + name + " -w") + "\n" +
         "  Follow Job logs: " + c(DIM, "kubectl logs -n kiv-system -l kiv.dev/backup=" + name + " -f") + "\n";
}

// The name holds the second at which kiv built it, so the clock is read on both sides of the run
// and either stamp is accepted. Kiritimati is 14 hours ahead of UTC, so a local stamp would match
// neither.
TEST(Backup, RunSendsAnIncrementalBackupNamedAfterThePolicyAndTheUtcTime) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok");
  platform.json("POST", "/apply", Json{{"action", "created"}});  // no name: the one sent is shown
  const std::time_t before = std::time(nullptr);
  // A zone far from UTC: the name must not follow it.
  const auto r = run_kiv(home, {"backup", "run", "nightly"}, {.env = {{"TZ", "Pacific/Kiritimati"}}});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/apply");
  // The body is JSON text sent under the YAML type, which works because JSON is practically a
  // subset of YAML 1.2.
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/yaml");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  // The name is read back from the request because it depends on the time; the whole body and the
  // output are then checked against it.
  const std::string name = reqs[0].json()["metadata"]["name"];
  EXPECT_TRUE(name == "nightly-" + utc_stamp(before) || name == "nightly-" + utc_stamp(after)) << name;
  EXPECT_EQ(reqs[0].body, document(name, "incremental").dump());

  EXPECT_EQ(r.out, "Creating Backup/" + c(BOLD, name) + " (policy=nightly, mode=incremental)...\n" + c(GREEN, "✓") +
                       " Backup/" + c(BOLD, name) + " created.\n" + hints(name));
}

TEST(Backup, FullModeExplicitNameAndTheAnswersOwnNameAndAction) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/apply", {{"name", "once-x7k2"}, {"action", "configured"}});
  auto r = run_kiv(home, {"backup", "run", "nightly", "--full", "--name", "once"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(platform.requests()[0].json(), document("once", "full"));
  // The tick line shows the platform's name; the hints keep the one sent.
  EXPECT_EQ(r.out, "Creating Backup/" + c(BOLD, "once") + " (policy=nightly, mode=full)...\n" + c(GREEN, "✓") +
                       " Backup/" + c(BOLD, "once-x7k2") + " configured.\n" + hints("once"));

  // --incremental only confirms the default; -n puts the Backup in that namespace.
  platform.clear_requests();
  // An empty answer makes kiv fall back to the name it sent and to "created". The requests were
  // cleared first so that index 0 is this second run's request.
  platform.json("POST", "/apply", Json::object());
  r = run_kiv(home, {"backup", "run", "weekly", "--incremental", "--name", "w1", "-n", "ops"});
  ASSERT_EQ(r.status, 0) << r;
  Json expected = document("w1", "incremental", "weekly");
  // metadata is rebuilt as a whole so that namespace stands between name and labels, as in the
  // body sent. The right-hand side copies the old labels before the assignment replaces them.
  expected["metadata"] = {{"name", "w1"}, {"namespace", "ops"}, {"labels", expected["metadata"]["labels"]}};
  EXPECT_EQ(platform.requests()[0].body, expected.dump());
  // The namespace travels in the document only, not in the query.
  EXPECT_EQ(platform.requests()[0].target, "/apply");
  EXPECT_NE(r.out.find(" Backup/" + c(BOLD, "w1") + " created.\n"), std::string::npos) << r;
}

TEST(Backup, UsageErrors) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // A bare `kiv backup` prints its usage and ends with 1; a missing or empty policy, or both modes
  // together, ends with 2.
  expect_refused(home, {
      {{"backup"}, 1, "Usage: kiv backup run <policy> [--full|--incremental]\n"},
      {{"backup", "run"}, 2, ""},
      {{"backup", "run", "nightly", "--full", "--incremental"}, 2, ""},
      {{"backup", "run", ""}, 2, c(RED, "Error: a BackupPolicy name is required") + "\n"},
  });
  EXPECT_TRUE(platform.requests().empty());
}

// Without a login the run stops before the "Creating" line. Once logged in, that line is printed
// before the answer is known, so it stays on standard output while the platform's refusal goes to
// standard error.
TEST(Backup, RefusedOrNotLoggedIn) {
  FakePlatform platform;
  KivHome home;
  auto r = run_kiv(home, {"backup", "run", "nightly", "--name", "n1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Not logged in.") + " Run: " + c(BOLD, "kiv login <url>") + "\n");
  EXPECT_EQ(r.out, "");

  home.login(platform);
  platform.error("POST", "/apply", 404, Json("BackupPolicy nightly not found"));
  r = run_kiv(home, {"backup", "run", "nightly", "--name", "n1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "Creating Backup/" + c(BOLD, "n1") + " (policy=nightly, mode=incremental)...\n");
  EXPECT_EQ(r.err, c(RED, "Error: BackupPolicy nightly not found") + "\n");
}

}  // namespace
}  // namespace kivtest
