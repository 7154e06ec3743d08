// `kiv get`: from the type word to the requests sent, and the refusals that
// send nothing.
#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// Turns the recorded requests into "METHOD target" lines, query string included, in the order
// requests() returns them. Comparing the whole vector with an expected list therefore catches an
// extra, a missing or a reordered call, as well as a changed query such as "GET
// /sessions?phase=Running".
std::vector<std::string> targets(const FakePlatform& p) {
  std::vector<std::string> t;
  for (const auto& r : p.requests()) t.push_back(r.method + " " + r.target);
  return t;
}

// Every collection answers an empty list and every record an empty object,
// so any view can run; the cases look at what was asked and which view spoke.
void route_everything(FakePlatform& p) {
  // These paths serve the runs without a resource name. An empty array makes such a view print its
  // "No ... found." line, which the cases then look for.
  for (const char* c : {"/agents", "/sessions", "/model-providers", "/services", "/secrets", "/models", "/skills",
                        "/files", "/memories", "/guards"}) {
    p.json("GET", c, Json::array());
  }
  // There is no record path for sessions or guards. `get session x` reads /agents/x instead, and a
  // named guard is refused before anything is sent.
  for (const char* r : {"/agents/x", "/agents/x/usage", "/model-providers/x", "/services/x", "/secrets/x",
                        "/models/x", "/skills/x", "/files/x", "/memories/x"}) {
    p.json("GET", r, Json::object());
  }
  p.json("GET", "/agents/x/events", Json::array());
  p.json("GET", "/usage", Json::object());
  p.json("GET", "/prometheus-metrics", Json(""));
}

// A logged-in user and a platform that answers every path of the views.
class GetDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The routes are in place before the login, and the login must leave the request log empty:
    // RefusalsSendNothing checks that log without clearing it first.
    route_everything(platform);
    platform.allow_unused_routes();  // each case reaches only its own views
    home.login(platform);
  }
  // Declared before home, so it is destroyed after it. GoogleTest builds a new fixture for each
  // test, so requests and routes do not carry over from one test to the next.
  FakePlatform platform;
  KivHome home;
};

// Runs the table against one platform and checks four things per row: status 0, a silent stderr, a
// piece of the view's text and the exact list of requests. The status alone would not show that a
// type word had reached the wrong view.
TEST_F(GetDispatch, EachTypeWordFamilyReachesItsView) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
    // Some empty views echo the word as typed ("No mb found.", "No secret found."), others name
    // the collection (`mem` gives "No memories found."). A new row has to follow what its own view
    // does.
    std::string shown;  // a piece of what the view prints
  };
  // Most rows send one request. `get agents x` sends two, the record and then its usage, and `get
  // metrics ignored` also sends two, with the extra word dropped rather than refused.
  const std::vector<Case> cases = {
      {{"get"}, {"GET /agents"}, "No agents found."},
      {{"get", "AGENTS"}, {"GET /agents"}, "No agents found."},
      {{"get", "aw"}, {"GET /agents"}, "No agents found."},
      {{"get", "agent", ""}, {"GET /agents"}, "No agents found."},
      {{"get", "agents", "x"}, {"GET /agents/x", "GET /agents/x/usage"}, "Agent:"},
      {{"get", "ses"}, {"GET /sessions"}, "No sessions found."},
      {{"get", "session", "x"}, {"GET /agents/x"}, "session"},
      {{"get", "mp"}, {"GET /model-providers"}, "No model-providers found."},
      {{"get", "model-provider", "x"}, {"GET /model-providers/x"}, "ModelProvider:"},
      {{"get", "events", "x"}, {"GET /agents/x/events"}, "No events found."},
      {{"get", "metrics", "ignored"}, {"GET /usage", "GET /prometheus-metrics"}, "No metrics available yet."},
      {{"get", "pf"}, {"GET /files"}, "No files found."},
      {{"get", "file", "x"}, {"GET /files/x"}, "file"},
      {{"get", "mem"}, {"GET /memories"}, "No memories found."},
      {{"get", "memory", "x"}, {"GET /memories/x"}, "Memory:"},
      {{"get", "mb"}, {"GET /models"}, "No mb found."},
      {{"get", "models", "x"}, {"GET /models/x"}, "Model Binding:"},
      {{"get", "services"}, {"GET /services"}, "No services found."},
      {{"get", "bindings", "x"}, {"GET /services/x"}, "Provider:"},
      {{"get", "sb", "x"}, {"GET /services/x"}, "Provider:"},
      {{"get", "secret"}, {"GET /secrets"}, "No secret found."},
      {{"get", "secrets", "x"}, {"GET /secrets/x"}, "Secret:"},
      {{"get", "sk"}, {"GET /skills"}, "No sk found."},
      {{"get", "skill", "x"}, {"GET /skills/x"}, "Skill:"},
      {{"get", "gb"}, {"GET /guards"}, "No gb found."},
  };
  for (const auto& k : cases) {
    // The platform is shared by the rows, so without this the targets of earlier rows would still
    // be in the list compared below.
    platform.clear_requests();
    const auto r = run_kiv(home, k.args);
    const std::string what = ::testing::PrintToString(k.args);
    EXPECT_EQ(r.status, 0) << what << r;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_NE(r.out.find(k.shown), std::string::npos) << what << r;
    EXPECT_EQ(targets(platform), k.sent) << what;
  }
}

// Pins the query text, whose order is fixed by the view and not by the command line. `--phase
// Running --agent a1 -n t1` still becomes namespace, agent, phase.
TEST_F(GetDispatch, QueriesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
  };
  // Event queries put event_type before namespace. Some options are accepted without reaching the
  // query: `get agents` sends namespace but neither phase nor agent, and `get metrics` sends no
  // namespace even with -n. `--agent-def` and `--agent` both end up as agent=.
  const std::vector<Case> cases = {
      {{"get", "sessions", "--phase", "Running", "--agent", "a1", "-n", "t1"},
       {"GET /sessions?namespace=t1&agent=a1&phase=Running"}},
      {{"get", "sessions", "--phase", "Running"}, {"GET /sessions?phase=Running"}},
      {{"get", "sessions", "--agent-def", "a1"}, {"GET /sessions?agent=a1"}},
      {{"get", "events", "x", "-n", "t1"}, {"GET /agents/x/events?namespace=t1"}},
      {{"get", "events", "x", "--namespace", "t1", "--event-type", "agent.message"},
       {"GET /agents/x/events?event_type=agent.message&namespace=t1"}},
      {{"get", "agents", "-n", "team-a", "--phase", "Running", "--agent", "a1"}, {"GET /agents?namespace=team-a"}},
      {{"get", "agent", "x", "-n", "t1"}, {"GET /agents/x?namespace=t1", "GET /agents/x/usage?namespace=t1"}},
      {{"get", "session", "x", "-n", "t1"}, {"GET /agents/x?namespace=t1"}},
      {{"get", "provider", "x", "-n", "t1"}, {"GET /services/x?namespace=t1"}},
      {{"get", "mp", "-n", "t1"}, {"GET /model-providers?namespace=t1"}},
      {{"get", "skill", "x", "-n", "t1"}, {"GET /skills/x?namespace=t1"}},
      {{"get", "files", "-n", "t1"}, {"GET /files?namespace=t1"}},
      {{"get", "metrics", "-n", "t1"}, {"GET /usage", "GET /prometheus-metrics"}},
  };
  for (const auto& k : cases) {
    platform.clear_requests();
    const auto r = run_kiv(home, k.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(k.args) << r;
    EXPECT_EQ(targets(platform), k.sent) << ::testing::PrintToString(k.args);
  }
}

// Covers two levels of refusal: a word or combination the command itself rejects gives status 1,
// while a value outside an option's choices gives status 2. Neither may reach the platform.
TEST_F(GetDispatch, RefusalsSendNothing) {
  // Shared tail of the unknown-word message. stderr is compared in full, so a change to the list
  // of options or its order has to be made here too.
  const std::string unknown = ". Options: agents, files, guards, memories, models, model-providers, providers, "
                              "secrets, skills, metrics, events\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message shows the word in lower case: Frobs becomes frobs and GB becomes gb. `event` is
  // unknown although `events` is a type word, and `events` without a session name gets a usage
  // line. Guards can be listed, but asking for one by name is refused.
  const std::vector<Case> cases = {
      {{"get", "event", "x"}, "Unknown resource: event" + unknown},
      {{"get", "Frobs"}, "Unknown resource: frobs" + unknown},
      {{"get", "events"}, "Usage: kiv get events <session-name>\n"},
      {{"get", "guard", "g1"},
       RED + "Error: unknown resource type 'guard'. Supported: agent, model, provider, secret" + RESET + "\n"},
      {{"get", "GB", "g1"},
       RED + "Error: unknown resource type 'gb'. Supported: agent, model, provider, secret" + RESET + "\n"},
  };
  for (const auto& k : cases) {
    const auto r = run_kiv(home, k.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(k.args) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k.err);
  }
  // Nothing is cleared inside the loop, so this one check covers all the rows above.
  EXPECT_TRUE(platform.requests().empty());

  const auto bad_choice = run_kiv(home, {"get", "agents", "--type", "daemon"});
  EXPECT_EQ(bad_choice.status, 2) << bad_choice;
  EXPECT_TRUE(platform.requests().empty());
}

TEST(GetFailures, FailedCallsEndWithStatusOne) {
  FakePlatform platform;
  // The error body is a JSON string, and its text is what must follow "Error: " on stderr, without
  // the quotes or the status code.
  platform.error("GET", "/agents/ghost", 404, Json("Agent not found"));
  platform.error("GET", "/secrets", 403, Json("forbidden in namespace team-a"));
  KivHome home;
  home.login(platform);

  auto r = run_kiv(home, {"get", "agent", "ghost"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: Agent not found" + RESET + "\n");
  // The usage call depends on the record: once /agents/ghost has failed, usage must not be asked
  // for.
  EXPECT_TRUE(platform.requests("/agents/ghost/usage").empty());

  r = run_kiv(home, {"get", "secrets"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: forbidden in namespace team-a" + RESET + "\n");

  // This home never calls login(), so both commands below must stop with the login message.
  KivHome nobody;
  // The first element spells out its type because the element type of the braced range is deduced
  // from it; a bare inner list could not supply it. `get metrics` matters here because it normally
  // makes two calls, which could each report the missing login.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get"}, {"get", "metrics"}}) {
    r = run_kiv(nobody, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Not logged in."), std::string::npos) << r;
    // The first and the last occurrence being at the same position proves there is exactly one.
    EXPECT_EQ(r.err.find("Not logged in."), r.err.rfind("Not logged in.")) << r;  // said once
  }
}

}  // namespace
}  // namespace kivtest
