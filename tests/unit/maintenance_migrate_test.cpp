// migrate-agents: reading the transformer's buckets, the plan and summary
// texts, and whole runs in process with a scripted transformer.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "commands/maintenance/migrate.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "support/json_fixture.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using testing_json::Json;
using kivtest::expected::c;
using kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::YELLOW;

// Each entry is a list of name, plan lines and an optional third item that may hold the namespace.
// A null third item is accepted, and the unknown member "other" is ignored.
TEST(MigrateBuckets, ReadsTheFiveBucketsAndTheNamespaceOfTheThirdItem) {
  const Json answer = Json::parse(R"({
    "migrate": [["a", ["line 1", "line 2"], {"namespace": "team-b"}], ["b", [], null]],
    "child": [["conv-1", [], {}]], "mcp": [], "invalid": [["x", ["why"]]],
    "v1beta2": [["n", [], {"namespace": 7}]], "other": 1})");
  const auto b = read_buckets(answer);
  // The checks below dereference the result, so the test has to stop here if the answer was
  // refused.
  ASSERT_TRUE(b);
  ASSERT_EQ(b->migrate.size(), 2u);
  EXPECT_EQ(b->migrate[0].name, "a");
  EXPECT_EQ(b->migrate[0].plan, (std::vector<std::string>{"line 1", "line 2"}));
  EXPECT_EQ(b->migrate[0].ns, "team-b");
  EXPECT_EQ(b->migrate[1].ns, std::nullopt);
  EXPECT_EQ(b->child[0].name, "conv-1");
  EXPECT_TRUE(b->mcp.empty());
  EXPECT_EQ(b->invalid[0].plan, std::vector<std::string>{"why"});
  EXPECT_EQ(b->v1beta2[0].ns, std::nullopt);  // a namespace that is not text tells nothing
}

// Each text breaks one rule: a list at the top, a bucket left out, a bucket that is an object, an
// entry without plan lines, a name that is a number, a plan that is plain text, a plan line that
// is a number, and an entry that is not a list. A refusal is an empty result, not an exception.
TEST(MigrateBuckets, AnyOtherShapeIsRefused) {
  const char* const bad[] = {
      R"([])",
      R"({"migrate": [], "child": [], "mcp": [], "invalid": []})",
      R"({"migrate": {}, "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
      R"({"migrate": [["a"]], "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
      R"({"migrate": [[1, []]], "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
      R"({"migrate": [["a", "plan"]], "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
      R"({"migrate": [["a", [1]]], "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
      R"({"migrate": ["a"], "child": [], "mcp": [], "invalid": [], "v1beta2": []})",
  };
  for (const char* text : bad) EXPECT_FALSE(read_buckets(Json::parse(text))) << text;
}

TEST(MigratePlan, EveryBucketInOrderWithItsLabelColourAndPlanLines) {
  Buckets b;
  b.migrate = {{"digest", {"apiVersion kiv.dev/v1 → kiv.dev/v1beta2"}, {}}, {"notes", {}, {}}};
  b.child = {{"conv-1", {"session child"}, {}}};
  b.mcp = {{"tools", {"spec.mcpServers: fs"}, {}}};
  // The escape byte has to come out as U+FFFD, so that a name cannot clear the terminal; the "[2J"
  // after it stays as ordinary text.
  b.invalid = {{"broken\x1b[2J", {"spec.model is missing"}, {}}};
  b.v1beta2 = {{"fresh", {}, {}}};
  const std::string bullet = "    • ";
  const std::string expected =
      "\n" + c(BOLD, "Migration plan") + " (namespace: team-a)\n\n" +                             //
      "  " + c(GREEN, "Will migrate") + " (2):\n" +                                               //
      bullet + c(BOLD, "digest") + "\n" + "        " + c(DIM, "apiVersion kiv.dev/v1 → kiv.dev/v1beta2") + "\n" +
      bullet + c(BOLD, "notes") + "\n\n" +                                                        //
      "  Will delete (session children) (1):\n" +                                                 //
      bullet + c(BOLD, "conv-1") + "\n" + "        " + c(DIM, "session child") + "\n\n" +         //
      "  " + c(RED, "Refused — spec.mcpServers (convert to Provider CRs)") + " (1):\n" +          //
      bullet + c(BOLD, "tools") + "\n" + "        " + c(DIM, "spec.mcpServers: fs") + "\n\n" +    //
      "  " + c(RED, "Refused — invalid spec (rewrite by hand)") + " (1):\n" +                     //
      bullet + c(BOLD, "broken\xEF\xBF\xBD[2J") + "\n" + "        " + c(DIM, "spec.model is missing") + "\n\n" +
      "  " + c(DIM, "Already v1beta2 shape") + " (1):\n" +                                        //
      bullet + c(BOLD, "fresh") + "\n\n";
  // The namespace only changes the heading: a value prints as "(namespace: team-a)", an empty
  // optional as "(cluster-wide)". With the last argument false, the label of the children has no
  // colour.
  EXPECT_EQ(render_migration_plan(b, std::string("team-a"), false), expected);

  // Kept children are shown under a yellow label; empty buckets print nothing.
  Buckets children;
  children.child = b.child;
  EXPECT_EQ(render_migration_plan(children, std::nullopt, true),
            "\n" + c(BOLD, "Migration plan") + " (cluster-wide)\n\n" + "  " +
                c(YELLOW, "Will delete (session children)") + " (1):\n" + bullet + c(BOLD, "conv-1") + "\n" +
                "        " + c(DIM, "session child") + "\n\n");
}

// The migrated count is printed even when it is 0, so the line is not left empty; the other three
// vanish at 0. The order is fixed as migrated, deleted, failed, up to date, and the wording stays
// "children" for a count of 1.
TEST(MigratePlan, SummaryShowsOnlyTheNumbersThatAreNotZero) {
  const std::string head = "\n" + c(BOLD, "Summary:") + "  ";
  const struct {
    int applied, deleted, failed;
    std::size_t up_to_date;
    std::string tail;
  } cases[] = {
      {0, 0, 0, 0, c(GREEN, "0 migrated")},
      {2, 0, 1, 0, c(GREEN, "2 migrated") + "  " + c(RED, "1 failed")},
      {1, 3, 0, 4, c(GREEN, "1 migrated") + "  " + c(GREEN, "3 children deleted") + "  " + c(DIM, "4 already up-to-date")},
      {0, 1, 2, 3,
       c(GREEN, "0 migrated") + "  " + c(GREEN, "1 children deleted") + "  " + c(RED, "2 failed") + "  " +
           c(DIM, "3 already up-to-date")},
  };
  for (const auto& s : cases) {
    EXPECT_EQ(render_migration_summary(s.applied, s.deleted, s.failed, s.up_to_date), head + s.tail + "\n");
  }
}

// A transformer scripted by the test, recording what it was given.
struct ScriptedModule final : MigrationModule {
  // Returned whatever the input was, so a test can name agents that were never listed.
  std::string classify_answer;
  // A test must set this before a run that reaches the transform step, because calling an empty
  // std::function throws.
  std::function<std::string(const std::string&)> transform;
  // Texts are stored before the answer is produced, so a call that throws is still counted.
  std::vector<std::string> classified, transformed;
  std::string classify(const std::string& raw) override {
    classified.push_back(raw);
    return classify_answer;
  }
  std::string transform_spec(const std::string& raw) override {
    transformed.push_back(raw);
    return transform(raw);
  }
};

// Keeps the scripted server and environment across calls of go, while status, out and err describe
// the latest run that returned.
struct MigrationRun {
  testing_run::InProcess k;
  int status = 0;
  std::string out, err;

  // Runs the command in process with the given text as its input. An ExitRequest becomes the
  // status; another exception passes through to the test, and out and err then keep their earlier
  // values.
  int go(const MigrateAgentsOptions& o, MigrationModule& module, std::string input = {}) {
    StringIo io(std::move(input));
    Deps deps{io, k.http, k.env};
    // Reset because one MigrationRun may be used for several runs, and a normal return sets no
    // status.
    status = 0;
    try {
      migrate_agents(o, deps, module);
    } catch (const ExitRequest& r) {
      status = r.status;
    }
    out = io.out_text();
    err = io.err_text();
    return status;
  }
};

// The names are pasted in without escaping, so they must not contain quotes or backslashes. The
// spaces after the colons set this text apart from the compact form that json_body writes.
std::string raw(const std::string& name, const std::string& ns) {
  return R"({"apiVersion": "kiv.dev/v1", "metadata": {"name": ")" + name + R"(", "namespace": ")" + ns + R"("}})";
}

// Both names exist in both namespaces, but the transformer picks only the team-b ones. A lookup by
// name alone could apply or delete the team-a agent instead.
TEST(MigrateRun, SameNamesInTwoNamespacesAreToldApartByTheEntrysNamespace) {
  MigrationRun r;
  r.k.login("tok", "*");
  r.k.http.json("GET", "/agents",
                R"([{"name": "digest", "namespace": "team-a"}, {"name": "digest", "namespace": "team-b"},
                    {"name": "conv-1", "namespace": "team-a"}, {"name": "conv-1", "namespace": "team-b"}])");
  for (const char* ns : {"team-a", "team-b"}) {
    r.k.http.json("GET", std::string("/agents/digest?raw=1&namespace=") + ns, raw("digest", ns));
    r.k.http.json("GET", std::string("/agents/conv-1?raw=1&namespace=") + ns, raw("conv-1", ns));
  }
  r.k.http.json("POST", "/apply", R"({"action": "configured"})");
  r.k.http.json("DELETE", "/agents/conv-1?namespace=team-b", "{}");
  ScriptedModule m;
  m.classify_answer = R"({"migrate": [["digest", [], {"namespace": "team-b"}]],
                          "child": [["conv-1", [], {"namespace": "team-b"}]], "mcp": [], "invalid": [], "v1beta2": []})";
  // The answer is document, plan and a third item. Handing the input back as the document means
  // the body sent to /apply must equal the raw agent that was chosen.
  m.transform = [](const std::string& in) { return "[" + in + ", [], null]"; };
  ASSERT_EQ(r.go({}, m), 0) << r.err;

  // The transformer sees every raw agent, in the listing's order.
  ASSERT_EQ(m.classified.size(), 1u);
  // All four agents go to classify in a single call, as one compact JSON list.
  EXPECT_EQ(m.classified[0], "[" + json_body(*parse_value(raw("digest", "team-a"))) + "," +
                                 json_body(*parse_value(raw("digest", "team-b"))) + "," +
                                 json_body(*parse_value(raw("conv-1", "team-a"))) + "," +
                                 json_body(*parse_value(raw("conv-1", "team-b"))) + "]");
  ASSERT_EQ(m.transformed.size(), 1u);
  EXPECT_NE(m.transformed[0].find("team-b"), std::string::npos) << m.transformed[0];
  const auto& reqs = r.k.http.requests();
  // One listing, four raw fetches, one apply and one delete make seven. The delete is the last
  // request, after the apply.
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0].target, "/agents");  // admin without -n: cluster-wide
  EXPECT_EQ(reqs[5].target, "/apply");
  EXPECT_EQ(reqs[5].body, json_body(*parse_value(raw("digest", "team-b"))));
  EXPECT_EQ(reqs[6].method, "DELETE");
  EXPECT_EQ(reqs[6].target, "/agents/conv-1?namespace=team-b");
  EXPECT_NE(r.out.find(" (cluster-wide)\n"), std::string::npos);
}

// Agent "a" transforms well before "b" throws. Since no write may have happened by then, every
// transform has to finish before the first apply; applying one by one would leave "a" migrated and
// "b" not.
TEST(MigrateRun, AFailingTransformLeavesEverythingAsItWas) {
  MigrationRun r;
  r.k.login("tok", "team-a");
  r.k.http.json("GET", "/agents?namespace=team-a", R"([{"name": "a", "namespace": "team-a"},
                                                      {"name": "b", "namespace": "team-a"}])");
  r.k.http.json("GET", "/agents/a?raw=1&namespace=team-a", raw("a", "team-a"));
  r.k.http.json("GET", "/agents/b?raw=1&namespace=team-a", raw("b", "team-a"));
  ScriptedModule m;
  m.classify_answer = R"({"migrate": [["a", []], ["b", []]], "child": [], "mcp": [], "invalid": [], "v1beta2": []})";
  m.transform = [](const std::string& in) -> std::string {
    // The quotes make the search match the whole name and not a letter inside another word.
    if (in.find("\"b\"") != std::string::npos) throw std::runtime_error("migration module transform_spec failed");
    return "[" + in + ", [], null]";
  };
  // The runtime_error gets through because go only catches ExitRequest.
  EXPECT_THROW(r.go({}, m), std::runtime_error);
  EXPECT_EQ(m.transformed.size(), 2u);
  for (const auto& req : r.k.http.requests()) EXPECT_EQ(req.method, "GET") << req.target;

  // An answer of another shape stops the run the same way.
  m.transform = [](const std::string&) { return std::string(R"({"not": "a list"})"); };
  // The outer answer must be a list, so an object stops the run.
  EXPECT_THROW(r.go({}, m), std::runtime_error);
  // Here the outer list is well formed, but its first item, the document, is a list where an
  // object or null is expected.
  m.transform = [](const std::string&) { return std::string(R"([["a document that is a list"], [], null])"); };
  EXPECT_THROW(r.go({}, m), std::runtime_error);
  for (const auto& req : r.k.http.requests()) EXPECT_EQ(req.method, "GET") << req.target;
}

// Three entries take three paths: "skip" has a raw spec but a null document, "ghost" was never
// listed, and "a" was listed but its raw spec is in team-a, not in "elsewhere". Only the last two
// count as failed.
TEST(MigrateRun, NullDocumentsAreSkippedAndMissingRawSpecsCountAsFailed) {
  MigrationRun r;
  r.k.login("tok", "team-a");
  // These entries have no namespace, so the raw fetches below carry no namespace parameter either.
  r.k.http.json("GET", "/agents?namespace=team-a", R"([{"name": "a"}, {"name": "skip"}, {}])");
  r.k.http.json("GET", "/agents/a?raw=1", raw("a", "team-a"));
  r.k.http.json("GET", "/agents/skip?raw=1", raw("skip", "team-a"));
  ScriptedModule m;
  m.classify_answer = R"({"migrate": [["skip", []], ["ghost", []], ["a", [], {"namespace": "elsewhere"}]],
                          "child": [], "mcp": [], "invalid": [], "v1beta2": [["new", []]]})";
  m.transform = [](const std::string&) { return std::string("[null, [], null]"); };
  // The status stays 0 even though two agents are reported as failed.
  ASSERT_EQ(r.go({}, m), 0) << r.err;
  EXPECT_EQ(m.transformed.size(), 1u);  // only "skip" has its raw spec
  // The entry without a name in the listing was never fetched.
  EXPECT_EQ(r.k.http.requests().size(), 3u);
  const std::string gone = " — raw spec went missing between list and apply";
  // The skipped agent counts neither as migrated nor as failed. The one up-to-date agent is "new",
  // which is counted from its bucket without ever being listed.
  EXPECT_NE(r.out.find(c(RED, "  ✖ ghost" + gone) + "\n" + c(RED, "  ✖ a" + gone) + "\n" + "\n" + c(BOLD, "Summary:") +
                       "  " + c(GREEN, "0 migrated") + "  " + c(RED, "2 failed") + "  " +
                       c(DIM, "1 already up-to-date") + "\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kiv
