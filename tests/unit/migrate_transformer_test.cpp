// The rules of the migration transformer: which bucket each stored Agent
// lands in, and the v1beta2 document written for a v1 one.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "migrate/transform.hpp"

namespace kiv_migrate {
namespace {

// Builds a stored agent. An empty namespace and a null spec are left out altogether, so passing
// nullptr means an agent without a spec member, which is different from an empty spec object.
Json agent(const std::string& api_version, const std::string& name, Json spec, const std::string& ns = "") {
  Json metadata = {{"name", name}};
  if (!ns.empty()) metadata["namespace"] = ns;
  Json a = {{"apiVersion", api_version}, {"kind", "Agent"}, {"metadata", metadata}};
  if (!spec.is_null()) a["spec"] = spec;
  return a;
}

// The default spec holds just a model, which is enough for a v1 agent to migrate, so a test that
// passes only a name is about that name.
Json v1(const std::string& name, Json spec = {{"model", "claude-sonnet"}}, const std::string& ns = "") {
  return agent(V1, name, std::move(spec), ns);
}

// Bucket -> names in it, for compact expectations.
std::map<std::string, std::vector<std::string>> names(const Json& buckets) {
  // A std::map sorts its keys, so the order of the buckets is lost here; a test that cares about
  // it must read the Json itself.
  std::map<std::string, std::vector<std::string>> out;
  for (auto it = buckets.begin(); it != buckets.end(); ++it) {
    auto& list = out[it.key()];
    for (const auto& e : it.value()) list.push_back(e[0].get<std::string>());
  }
  return out;
}

// The version is looked at before the name, so a v1beta2 agent called "conv-..." is not taken for
// a child. For v1 agents a child is a name that starts with "conv-" or has "-wh-" anywhere in it.
// A filled mcpServers, as list or object, means "mcp", while an empty one does not stop the
// migration. Having both model and models is invalid even when models is empty.
TEST(MigrateClassify, SortsEveryAgentIntoItsBucket) {
  const struct {
    Json raw;
    std::string bucket;
  } cases[] = {
      {v1("digest"), "migrate"},
      {agent(V1BETA2, "fresh", {{"models", Json::array({{{"name", "m"}}})}}), "v1beta2"},
      {agent(V1BETA2, "conv-already-new", nullptr), "v1beta2"},  // the new shape is never deleted
      {v1("conv-42"), "child"},
      {v1("digest-wh-7"), "child"},
      {v1("-wh-"), "child"},
      {v1("conversation"), "migrate"},  // "conv" without the dash is an ordinary name
      {v1("wh-digest"), "migrate"},
      {v1("mcp-a", {{"model", "m"}, {"mcpServers", Json::array({"github"})}}), "mcp"},
      {v1("mcp-b", {{"model", "m"}, {"mcpServers", {{"fs", {{"command", "x"}}}}}}), "mcp"},
      {v1("mcp-empty", {{"model", "m"}, {"mcpServers", Json::array()}}), "migrate"},
      {v1("no-model", Json::object()), "invalid"},
      {v1("no-spec", nullptr), "invalid"},
      {v1("bad-type", {{"model", "m"}, {"type", "batch"}}), "invalid"},
      {v1("bad-skills", {{"model", "m"}, {"skills", Json::array({{{"name", "s"}}})}}), "invalid"},
      {v1("both", {{"model", "m"}, {"models", Json::array()}}), "invalid"},
      {agent("kiv.dev/v2", "future", {{"model", "m"}}), "invalid"},
      {Json{{"kind", "Agent"}, {"metadata", {{"name", "nover"}}}}, "invalid"},
      {Json{{"apiVersion", V1}, {"kind", "Provider"}, {"metadata", {{"name", "p"}}}}, "invalid"},
      {Json("not an object"), "invalid"},
  };
  for (const auto& c : cases) {
    // Each agent is classified on its own, so a total of one below proves that it landed in
    // exactly one bucket.
    const Json buckets = classify(Json::array({c.raw}));
    std::vector<std::string> keys;
    for (auto it = buckets.begin(); it != buckets.end(); ++it) keys.push_back(it.key());
    // All five keys must be there in this order even though four of the buckets are empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"migrate", "child", "mcp", "invalid", "v1beta2"}));
    std::size_t total = 0;
    for (const auto& [key, list] : names(buckets)) total += list.size();
    EXPECT_EQ(total, 1u) << c.raw.dump();
    EXPECT_EQ(buckets[c.bucket].size(), 1u) << c.raw.dump() << " -> " << buckets.dump();
  }
}

TEST(MigrateClassify, EntriesCarryNamePlanAndNamespaceInListingOrder) {
  const Json buckets = classify(Json::array({v1("b", {{"model", "m"}}, "team-a"), v1("a", {{"model", "m"}}, "team-b"),
                                             v1("no-model", Json::object(), "team-a"), v1("c")}));
  // The input order is kept and not sorted by name: "b" stays before "a", and the invalid agent
  // between them and "c" just drops out.
  EXPECT_EQ(names(buckets)["migrate"], (std::vector<std::string>{"b", "a", "c"}));
  const Json& first = buckets["migrate"][0];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2], (Json{{"namespace", "team-a"}}));
  EXPECT_EQ(buckets["migrate"][2][2], Json::object());  // no namespace: nothing to tell apart
  // The plan shown for a migrating agent is the transform's own plan.
  EXPECT_EQ(first[1], transform_spec(v1("b", {{"model", "m"}}, "team-a"))[1]);
  EXPECT_EQ(buckets["invalid"][0][1],
            Json::array({"spec.model is missing; a v1beta2 Agent needs at least one model"}));
  // A bucket without agents is an empty list, not a missing member.
  EXPECT_EQ(buckets["mcp"], Json::array());
}

TEST(MigrateClassify, RefusalsSayWhatToDo) {
  const Json buckets =
      classify(Json::array({v1("tools", {{"model", "m"}, {"mcpServers", Json::array({{{"name", "github"}}, "fs"})}})}));
  // The first line names the servers, whether an entry is an object with a name or plain text; the
  // second gives the steps to take.
  EXPECT_EQ(buckets["mcp"][0][1], Json::array({"spec.mcpServers: github, fs",
                                               "make each a Provider with type: mcp, list it in spec.services, "
                                               "remove spec.mcpServers, then run again"}));
  // All three problems are reported in one go, one line each, so the user need not rerun to find
  // the next. An empty model counts as missing, and the number 3 is quoted like text.
  const Json bad = classify(Json::array({v1("x", {{"model", ""}, {"type", 3}, {"services", "gh"}})}));
  EXPECT_EQ(bad["invalid"][0][1], Json::array({"spec.model is missing; a v1beta2 Agent needs at least one model",
                                               "spec.type must be service or task, not '3'",
                                               "spec.services must be a list of Provider names"}));
}

// An object is refused with an exception, but an empty list is valid input and gives empty
// buckets.
TEST(MigrateClassify, InputMustBeAList) {
  EXPECT_THROW(classify(Json::object()), std::invalid_argument);
  EXPECT_EQ(names(classify(Json::array()))["migrate"], std::vector<std::string>{});
}

TEST(MigrateTransform, RewritesAV1AgentIntoTheV1beta2Document) {
  Json raw = v1("digest",
                {{"type", "task"},
                 {"model", "claude-sonnet"},
                 {"modelProvider", "anthropic"},
                 {"systemPrompt", "Summarise"},
                 {"schedule", "0 7 * * *"},
                 {"services", Json::array({"github", "notion"})},
                 {"skills", Json::array({"pdf"})},
                 {"replicas", 1}},
                "team-a");
  // The next three members are set by the server for one stored object. They must be gone from the
  // new metadata, while name, namespace and labels stay.
  raw["metadata"]["uid"] = "0b1c";
  raw["metadata"]["resourceVersion"] = "991";
  raw["metadata"]["creationTimestamp"] = "2025-01-02T03:04:05Z";
  raw["metadata"]["labels"] = {{"team", "a"}};
  raw["status"] = {{"phase", "Running"}};

  const Json result = transform_spec(raw);
  ASSERT_EQ(result.size(), 3u);
  // Comparing the dumps also fixes the member order: skills comes before schedule in the result
  // although the input has them the other way round.
  EXPECT_EQ(result[0].dump(),
            Json({{"apiVersion", "kiv.dev/v1beta2"},
                  {"kind", "Agent"},
                  {"metadata", {{"name", "digest"}, {"namespace", "team-a"}, {"labels", {{"team", "a"}}}}},
                  {"spec",
                   {{"type", "task"},
                    {"models", Json::array({{{"name", "claude-sonnet"}, {"provider", "anthropic"}}})},
                    {"instructions", "Summarise"},
                    {"providers", Json::array({{{"name", "github"}}, {{"name", "notion"}}})},
                    {"skills", Json::array({{{"name", "pdf"}}})},
                    {"schedule", "0 7 * * *"},
                    {"replicas", 1}}}})
                .dump());
  // The numbers in brackets are the entries converted: two services and one skill. The dropped
  // status gets a line of its own, but the dropped metadata members do not.
  EXPECT_EQ(result[1], Json::array({"apiVersion kiv.dev/v1 → kiv.dev/v1beta2", "spec.model → spec.models[0].name",
                                    "spec.modelProvider → spec.models[0].provider",
                                    "spec.systemPrompt → spec.instructions", "spec.services → spec.providers[].name (2)",
                                    "spec.skills → spec.skills[].name (1)",
                                    "status dropped (the platform reports it afresh)"}));
  // These members are carried over with the same name and value, so the plan has no line for them.
  EXPECT_EQ(result[2], Json::array({"schedule", "replicas"}));
}

TEST(MigrateTransform, AMinimalAgentGetsTheDefaultTypeWrittenOut) {
  // A null mcpServers counts as empty: it is dropped with a plan line and does not put the agent
  // in the "mcp" bucket. The missing type becomes "service" in the document, so the default is no
  // longer implied.
  const Json result = transform_spec(v1("tiny", {{"model", "m"}, {"mcpServers", nullptr}}));
  EXPECT_EQ(result[0]["spec"].dump(), R"({"type":"service","models":[{"name":"m"}]})");
  EXPECT_EQ(result[1], Json::array({"apiVersion kiv.dev/v1 → kiv.dev/v1beta2",
                                    "spec.type: service (the v1 default, now written out)",
                                    "spec.model → spec.models[0].name", "spec.mcpServers (empty) dropped"}));
}

// A refusal is a null document plus one reason, not an exception, even for input that is not an
// object. The first matching reason ends the checks: the agent with version "v1" has no spec
// either, yet only its version is reported.
TEST(MigrateTransform, LeavesAloneWhatIsNotAMigratableV1Agent) {
  const struct {
    Json raw;
    std::string reason;
  } cases[] = {
      {agent(V1BETA2, "new", nullptr), "already kiv.dev/v1beta2"},
      {v1("conv-1"), "a session child of the v1 model; it is deleted, not migrated"},
      {v1("m", {{"model", "m"}, {"mcpServers", Json::array({"fs"})}}), "spec.mcpServers is set: fs"},
      {v1("x", Json::object()), "spec.model is missing; a v1beta2 Agent needs at least one model"},
      {agent("v1", "y", nullptr), "apiVersion 'v1' is not kiv.dev/v1"},
      {Json::array(), "not a JSON object"},
  };
  for (const auto& c : cases) {
    const Json result = transform_spec(c.raw);
    EXPECT_TRUE(result[0].is_null()) << c.raw.dump();
    EXPECT_EQ(result[1], Json::array({c.reason})) << c.raw.dump();
  }
}

// This is what makes a second run harmless to agents already migrated: their new version puts them
// in "v1beta2", so they are not transformed again.
TEST(MigrateTransform, IsIdempotentThroughClassify) {
  // A migrated document, read back, is only counted.
  const Json migrated = transform_spec(v1("digest", {{"model", "m"}}, "a"))[0];
  const Json again = classify(Json::array({migrated}));
  EXPECT_EQ(names(again)["v1beta2"], std::vector<std::string>{"digest"});
}

}  // namespace
}  // namespace kiv_migrate
