// `kiv migrate-agents` run as a user would, from a copy of kiv in a folder of
// its own with a transformer beside it: a scripted one that the test drives,
// or the real one. Checks the plan, the prompt, the requests that reached the
// platform and what the transformer was given.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

using namespace expected;

// A scripted transformer: it logs each operation, keeps what it was given,
// answers classify with the file classify.out and transform_spec with the
// raw agent itself as the document to apply.
const char* const SCRIPTED = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$1" >> "$dir/calls"
case "$1" in
  classify) cat > "$dir/classify.in"; cat "$dir/classify.out" ;;
  transform_spec) in=$(cat); printf '%s\n' "$in" >> "$dir/transform.in"; printf '[%s, ["x"], null]\n' "$in" ;;
  *) exit 9 ;;
esac
)";

// A folder holding a copy of the kiv under test and its transformer.
class Bin {
 public:
  // kiv looks for its transformer in the folder it runs from. With a copy in a folder of its own,
  // each Bin can have another transformer, or none, without touching the build's.
  Bin() : dir_("kiv-migrate-") { fs::copy_file(kiv_binary(), kiv()); }
  // The folder belongs to one Bin, so a Bin can't be copied.
  Bin(const Bin&) = delete;
  Bin& operator=(const Bin&) = delete;

  fs::path kiv() const { return dir_ / "kiv"; }
  // The name is fixed: kiv looks for exactly this file beside itself.
  fs::path transformer() const { return dir_ / "migrate_v1_to_v1beta2"; }
  fs::path file(const std::string& name) const { return dir_ / name; }

  // Writes the transformer's text and sets its mode; a mode without the execute bits gives a
  // transformer that can't be started.
  void script(const std::string& text, fs::perms perms = fs::perms(0755)) const {
    // The stream is a temporary and closes at the end of this statement. The file must not be open
    // for writing when kiv runs it, or Linux refuses to start it.
    std::ofstream(transformer()) << text;
    fs::permissions(transformer(), perms);
  }
  // Installs the scripted transformer and the answer that its classify will print. What
  // transform_spec answers is not set here: the script builds it from its input.
  void scripted(const Json& buckets) const {
    script(SCRIPTED);
    std::ofstream(file("classify.out")) << buckets.dump();
  }
  // Takes the transformer built beside the kiv under test, so both come from the same build.
  void real() const { fs::copy_file(fs::path(kiv_binary()).parent_path() / "migrate_v1_to_v1beta2", transformer()); }

  // The operations in the order they ran. The script adds one line per start, so this also tells
  // how many times the transformer was run.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file("calls")));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // What the latest classify was given: the script overwrites this file on each run, while the
  // list of calls grows.
  Json classify_input() const { return Json::parse(read_file(file("classify.in"))); }

 private:
  TempDir dir_;
};

// Runs the copy in the Bin, not the build's own kiv. Without input its stdin is empty, so a prompt
// meets the end of the input at once.
RunResult run(const Bin& bin, const KivHome& home, const std::vector<std::string>& args, const std::string& input = "") {
  // HOME points at the test's home, where the login is kept.
  return run_process(bin.kiv().string(), args,
                     {.stdin_data = input, .env = {{"HOME", home.path().string()}}, .cwd = home.path()});
}

// The smallest agent the tests need: a name, a namespace and one model. It is in the old form
// unless another apiVersion is given.
Json raw_agent(const std::string& name, const std::string& ns, const std::string& api_version = "kiv.dev/v1") {
  return {{"apiVersion", api_version},
          {"kind", "Agent"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"model", "claude-sonnet"}}}};
}

// One agent in a bucket, as the transformer prints it: its name, the lines of its plan and an
// object that may hold its namespace. For example, entry("digest") gives ["digest", [], {}].
Json entry(const std::string& name, std::vector<std::string> plan = {}, const std::string& ns = "") {
  return Json::array({name, plan, ns.empty() ? Json::object() : Json{{"namespace", ns}}});
}

// The whole answer of classify. All five buckets have to be there, even when empty; an answer with
// four is refused in a test below.
Json buckets(Json migrate, Json child = Json::array(), Json mcp = Json::array(), Json invalid = Json::array(),
             Json v1beta2 = Json::array()) {
  return {{"migrate", migrate}, {"child", child}, {"mcp", mcp}, {"invalid", invalid}, {"v1beta2", v1beta2}};
}

// Lists `agents` in the namespace and serves their raw documents.
void serve(FakePlatform& platform, const std::string& list_target, const std::vector<Json>& raws) {
  Json listing = Json::array();
  for (const Json& r : raws) {
    const std::string name = r["metadata"]["name"], ns = r["metadata"]["namespace"];
    listing.push_back({{"name", name}, {"namespace", ns}, {"type", "service"}});
    // The raw document is asked for in the agent's own namespace, also when the listing covers the
    // whole cluster.
    platform.json("GET", "/agents/" + name + "?raw=1&namespace=" + ns, r);
  }
  platform.json("GET", list_target, listing);
}

// These helpers build the plan piece by piece, as it appears on stdout.
std::string heading(const std::string& scope) { return "\n" + c(BOLD, "Migration plan") + " " + scope + "\n\n"; }
std::string bullet(const std::string& name) { return "    • " + c(BOLD, name) + "\n"; }
std::string plan_line(const std::string& line) { return "        " + c(DIM, line) + "\n"; }
// The number of refused agents stands before this text. No line feed follows the question, and
// input from a pipe is not echoed, so the next output goes on in the same line.
const std::string PROMPT_TAIL = " agent(s) refused. Continue with the rest? [y/N] ";

TEST(MigrateAgents, DryRunPrintsEveryBucketAsksNothingAndChangesNothing) {
  FakePlatform platform;
  KivHome home;
  // The third argument is the namespace the token is bound to; "*" stands for an admin token.
  home.login(platform, "tok", "team-a");
  Bin bin;
  const std::vector<Json> raws = {raw_agent("digest", "team-a"), raw_agent("conv-1", "team-a"),
                                  raw_agent("tools", "team-a"), raw_agent("broken", "team-a"),
                                  raw_agent("fresh", "team-a", "kiv.dev/v1beta2")};
  serve(platform, "/agents?namespace=team-a", raws);
  // One agent in each bucket, so that every heading of the plan appears once.
  bin.scripted(buckets(Json::array({entry("digest", {"apiVersion kiv.dev/v1 → kiv.dev/v1beta2"})}),
                       Json::array({entry("conv-1")}), Json::array({entry("tools", {"spec.mcpServers: fs"})}),
                       Json::array({entry("broken", {"spec.model is missing"})}), Json::array({entry("fresh")})));

  // A "y" is waiting on stdin and two agents are refused, yet a dry run must end without asking.
  const auto r = run(bin, home, {"migrate-agents", "--dry-run"}, "y\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // The buckets come in a fixed order with an empty line after each. The heading for the children
  // is plain here; with --keep-children it is yellow.
  EXPECT_EQ(r.out, heading("(namespace: team-a)") +                                                 //
                       "  " + c(GREEN, "Will migrate") + " (1):\n" + bullet("digest") +              //
                       plan_line("apiVersion kiv.dev/v1 → kiv.dev/v1beta2") + "\n" +                 //
                       "  Will delete (session children) (1):\n" + bullet("conv-1") + "\n" +        //
                       "  " + c(RED, "Refused — spec.mcpServers (convert to Provider CRs)") + " (1):\n" +
                       bullet("tools") + plan_line("spec.mcpServers: fs") + "\n" +                   //
                       "  " + c(RED, "Refused — invalid spec (rewrite by hand)") + " (1):\n" +       //
                       bullet("broken") + plan_line("spec.model is missing") + "\n" +                //
                       "  " + c(DIM, "Already v1beta2 shape") + " (1):\n" + bullet("fresh") + "\n" +  //
                       c(DIM, "--dry-run — no changes applied.") + "\n");

  EXPECT_EQ(bin.calls(), std::vector<std::string>{"classify"});  // never transform_spec
  // All raw documents go to classify in one array, in the order of the listing, including those
  // that turn out to need no change.
  EXPECT_EQ(bin.classify_input(), Json(raws));
  const auto reqs = platform.requests();
  // One request for the listing and one for each of the five agents.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].target, "/agents?namespace=team-a");
  EXPECT_EQ(reqs[1].target, "/agents/digest?raw=1&namespace=team-a");
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.header("Authorization"), "Bearer tok");
  }
}

TEST(MigrateAgents, EverythingAlreadyMigratedIsNothingToDo) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok", "team-a");
  Bin bin;
  serve(platform, "/agents?namespace=team-a", {raw_agent("fresh", "team-a", "kiv.dev/v1beta2")});
  // Nothing is left to migrate, delete or refuse, so kiv stops without a prompt and without a
  // summary.
  bin.scripted(buckets(Json::array(), Json::array(), Json::array(), Json::array(), Json::array({entry("fresh")})));
  const auto r = run(bin, home, {"migrate-agents"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, heading("(namespace: team-a)") + "  " + c(DIM, "Already v1beta2 shape") + " (1):\n" +
                       bullet("fresh") + "\n" + c(GREEN, "✓") + " Nothing to do.\n");
  EXPECT_EQ(r.err, "");
}

TEST(MigrateAgents, ScopeFollowsTheToken) {
  Bin bin;
  // One Bin serves all the blocks below, since an answer with empty buckets fits each of them.
  bin.scripted(buckets(Json::array()));
  {
    // A token of one namespace may not reach into another: nothing is sent.
    FakePlatform platform;
    KivHome home;
    home.login(platform, "tok", "team-a");
    // The login already tells the token's namespace, so the refusal needs no request.
    const auto r = run(bin, home, {"migrate-agents", "-n", "team-b"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c(RED, "Error: non-admin tokens are scoped to 'team-a'.") + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(platform.requests().empty());
  }
  {
    // Its own namespace, asked for, is fine.
    FakePlatform platform;
    KivHome home;
    home.login(platform, "tok", "team-a");
    // With no agents this sets just the route for an empty listing.
    serve(platform, "/agents?namespace=team-a", {});
    const auto r = run(bin, home, {"migrate-agents", "--namespace", "team-a"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, heading("(namespace: team-a)") + c(GREEN, "✓") + " Nothing to do.\n");
  }
  {
    // An admin token is cluster-wide, and fetches each agent in its own namespace.
    FakePlatform platform;
    KivHome home;
    home.login(platform, "root", "*");
    // The listing for an admin token has no namespace in its target and returns agents of both
    // teams.
    serve(platform, "/agents", {raw_agent("a", "team-a"), raw_agent("b", "team-b")});
    platform.json("GET", "/agents?namespace=team-b", Json::array());
    const auto r = run(bin, home, {"migrate-agents", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, heading("(cluster-wide)") + c(DIM, "--dry-run — no changes applied.") + "\n");
    std::vector<std::string> targets;
    for (const auto& q : platform.requests()) targets.push_back(q.target);
    // Each raw document is fetched with the namespace that the listing gave for that agent. Using
    // one namespace for all would ask for b in the wrong place.
    EXPECT_EQ(targets, (std::vector<std::string>{"/agents", "/agents/a?raw=1&namespace=team-a",
                                                 "/agents/b?raw=1&namespace=team-b"}));
    // ... or in the one it names.
    platform.clear_requests();
    const auto one = run(bin, home, {"migrate-agents", "-n", "team-b", "--dry-run"});
    EXPECT_EQ(one.status, 0) << one;
    // Only the heading is compared here, as it alone shows which scope was chosen.
    EXPECT_EQ(one.out.substr(0, heading("(namespace: team-b)").size()), heading("(namespace: team-b)"));
    EXPECT_EQ(platform.requests().at(0).target, "/agents?namespace=team-b");
  }
}

TEST(MigrateAgents, NotLoggedInStopsAfterTheTransformerIsFound) {
  KivHome home;
  Bin bin;
  // The transformer has to be in place, or the run would stop with that error before it looks for
  // a login.
  bin.scripted(buckets(Json::array()));
  const auto r = run(bin, home, {"migrate-agents"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Not logged in.") + " Run: " + c(BOLD, "kiv login <url>") + "\n");
  // No list of calls exists, so the transformer was found but not started.
  EXPECT_FALSE(fs::exists(bin.file("calls")));
}

TEST(MigrateAgents, OnlyKeepsTheOneAgentNamedExactly) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok", "team-a");
  Bin bin;
  platform.json("GET", "/agents?namespace=team-a",
                Json::array({{{"name", "digest"}, {"namespace", "team-a"}}, {{"name", "notes"}, {"namespace", "team-a"}}}));
  platform.json("GET", "/agents/digest?raw=1&namespace=team-a", raw_agent("digest", "team-a"));
  bin.scripted(buckets(Json::array({entry("digest")})));

  // The name has to match in case too: "Digest" is not "digest".
  auto r = run(bin, home, {"migrate-agents", "--only", "Digest"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Error: no Agent named 'Digest' in scope") + "\n");
  // A name that isn't there is noticed in the listing, before any raw document is fetched.
  EXPECT_EQ(platform.requests().size(), 1u);  // the listing only

  platform.clear_requests();
  r = run(bin, home, {"migrate-agents", "--only", "digest", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r;
  // Even a single agent is passed in an array, and the other agent is not passed at all.
  EXPECT_EQ(bin.classify_input(), Json::array({raw_agent("digest", "team-a")}));
  ASSERT_EQ(platform.requests().size(), 2u);
  EXPECT_EQ(platform.requests()[1].target, "/agents/digest?raw=1&namespace=team-a");
}

TEST(MigrateAgents, RefusalsAskFirstAndOnlyYGoesOn) {
  // Spaces around the answer are dropped, and then it must be a single "y" or "Y". "yes", an empty
  // line and the end of the input all mean no.
  const struct {
    std::string input;
    bool goes_on;
  } cases[] = {{"y\n", true}, {"Y\n", true}, {"  y \n", true}, {"yes\n", false},
               {"\n", false}, {"n\n", false}, {"", false}};
  for (const auto& t : cases) {
    FakePlatform platform;
    KivHome home;
    home.login(platform, "tok", "team-a");
    Bin bin;
    serve(platform, "/agents?namespace=team-a", {raw_agent("digest", "team-a"), raw_agent("tools", "team-a")});
    // A refused agent is what brings up the prompt; without one the migration starts at once.
    bin.scripted(buckets(Json::array({entry("digest")}), Json::array(), Json::array({entry("tools")})));
    // The route for applying exists just in the cases that go on. In the others nothing may be
    // sent to it.
    if (t.goes_on) {
      platform.json("POST", "/apply", {{"name", "digest"}, {"action", "configured"}});
    }
    const auto r = run(bin, home, {"migrate-agents"}, t.input);
    // The part of the output that both outcomes share, up to the question. The 1 before the tail
    // is the number of refused agents.
    const std::string plan = heading("(namespace: team-a)") + "  " + c(GREEN, "Will migrate") + " (1):\n" +
                             bullet("digest") + "\n" + "  " +
                             c(RED, "Refused — spec.mcpServers (convert to Provider CRs)") + " (1):\n" +
                             bullet("tools") + "\n" + c(YELLOW, "Warning:") + " 1" + PROMPT_TAIL;
    if (t.goes_on) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, plan + "  " + c(GREEN, "✓") + " migrated digest\n" + "\n" + c(BOLD, "Summary:") + "  " +
                           c(GREEN, "1 migrated") + "\n")
          << "input " << t.input;
      ASSERT_EQ(platform.requests("/apply").size(), 1u);
      const auto apply = platform.requests("/apply")[0];
      EXPECT_EQ(apply.header("Content-Type"), "application/json");
      // The script returns the agent as it was given, so the body equals the raw document. This
      // shows that kiv sends what the transformer answered and adds nothing.
      EXPECT_EQ(apply.json(), raw_agent("digest", "team-a"));  // the document the transformer gave
      EXPECT_EQ(bin.calls(), (std::vector<std::string>{"classify", "transform_spec"}));
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, plan + c(RED, "Aborted.") + "\n") << "input " << t.input;
      EXPECT_TRUE(platform.requests("/apply").empty());
      // A refusal at the prompt ends the run before any new document is made.
      EXPECT_EQ(bin.calls(), std::vector<std::string>{"classify"});
    }
  }
}

TEST(MigrateAgents, CtrlCAtThePromptAborts) {
  // The build's own kiv, with the real transformer beside it, on a terminal.
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok", "team-a");
  Json tools = raw_agent("tools", "team-a");
  // The real transformer refuses an agent with mcpServers, which is what makes kiv ask.
  tools["spec"]["mcpServers"] = Json::array({"fs"});
  serve(platform, "/agents?namespace=team-a", {raw_agent("digest", "team-a"), tools});
  KivProcess p(home, {"migrate-agents"}, {.pty = true});
  // The signal must come while kiv reads the answer. Sent earlier, it would end the run at some
  // other step.
  ASSERT_TRUE(p.wait_for_output("[y/N] "));
  p.send_signal(SIGINT);
  const auto r = p.wait();
  // Ctrl-C at the question counts as a no and gives the same status and last line as one.
  EXPECT_EQ(r.status, 1) << r;
  const std::string out = without_cr(r.out);
  // Compares the end of the output alone, since the plan before it is covered by other tests.
  EXPECT_EQ(out.substr(out.size() - (c(RED, "Aborted.") + "\n").size()), c(RED, "Aborted.") + "\n") << r;
  EXPECT_TRUE(platform.requests("/apply").empty());
}

TEST(MigrateAgents, HelpEndsWithItsExamples) {
  KivHome home;
  const auto r = run_kiv(home, {"migrate-agents", "-h"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string tail =
      "\nExamples:\n  kiv migrate-agents --dry-run               # print the plan, change nothing\n";
  // Searches for two parts of the help and doesn't compare all of it, so that other options can
  // change freely. The line breaks and the spaces before "#" have to stay as written.
  EXPECT_NE(r.out.find(tail), std::string::npos) << r;
  EXPECT_NE(r.out.find("skipped with a clear log line.\nAgents with spec.mcpServers are refused: convert those "
                       "servers into Provider resources of type: mcp.\n"),
            std::string::npos)
      << r;
}

TEST(MigrateAgents, AFailedApplyIsCountedAndTheRestGoesOn) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok", "team-a");
  Bin bin;
  serve(platform, "/agents?namespace=team-a",
        {raw_agent("a", "team-a"), raw_agent("b", "team-a"), raw_agent("c", "team-a")});
  bin.scripted(buckets(Json::array({entry("a"), entry("b"), entry("c")})));
  // The answer depends on the name in the body: b gets a 422, the other two succeed. As b is in
  // the middle, c shows that the run goes on.
  platform.handler("POST", "/apply", [](const Request& q) {
    if (q.json()["metadata"]["name"] == "b") return Response::json({{"detail", "spec.models: required"}}, 422);
    return Response::json({{"action", "configured"}});
  });
  const auto r = run(bin, home, {"migrate-agents"});
  // A failed apply is reported and counted but leaves the status at 0.
  ASSERT_EQ(r.status, 0) << r;
  const std::string tick = "  " + c(GREEN, "✓");
  // The reason for b goes to stderr; stdout just points to it. The summary adds "failed" because
  // the number isn't zero.
  EXPECT_NE(r.out.find(tick + " migrated a\n" + "  " + c(RED, "✖") + " b — see error above\n" + tick + " migrated c\n" +
                       "\n" + c(BOLD, "Summary:") + "  " + c(GREEN, "2 migrated") + "  " + c(RED, "1 failed") + "\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.err, c(RED, "Error: spec.models: required") + "\n");
  // One request per agent, so the failed one is not tried again.
  ASSERT_EQ(platform.requests("/apply").size(), 3u);
  // All three documents were written before the first one was sent.
  EXPECT_EQ(bin.calls(), (std::vector<std::string>{"classify", "transform_spec", "transform_spec", "transform_spec"}));
}

TEST(MigrateAgents, ChildrenAreDeletedInTheirNamespaceUnlessKept) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root", "*");
  Bin bin;
  serve(platform, "/agents", {raw_agent("conv-1", "team-a"), raw_agent("digest-wh-2", "team-b")});
  // The entries carry no namespace, so the one in each delete request has to come from the agents
  // that kiv fetched.
  bin.scripted(buckets(Json::array(), Json::array({entry("conv-1"), entry("digest-wh-2")})));

  auto r = run(bin, home, {"migrate-agents", "--keep-children"});
  ASSERT_EQ(r.status, 0) << r;
  // Kept children still appear in the plan, under a yellow heading, but no line about them follows
  // and the summary leaves them out.
  EXPECT_EQ(r.out, heading("(cluster-wide)") + "  " + c(YELLOW, "Will delete (session children)") + " (2):\n" +
                       bullet("conv-1") + bullet("digest-wh-2") + "\n" + "\n" + c(BOLD, "Summary:") + "  " +
                       c(GREEN, "0 migrated") + "\n");
  // With nothing to migrate and the children kept, the platform is read and not changed.
  for (const auto& q : platform.requests()) EXPECT_EQ(q.method, "GET");

  // Without --keep-children they go; a failed deletion only shows its error.
  platform.json("DELETE", "/agents/conv-1?namespace=team-a", {{"deleted", true}});
  platform.error("DELETE", "/agents/digest-wh-2?namespace=team-b", 403, Json("forbidden"));
  r = run(bin, home, {"migrate-agents"});
  ASSERT_EQ(r.status, 0) << r;
  // Two children were due and one was refused, so the summary counts 1. The other shows up on
  // stderr alone, and the status stays 0.
  EXPECT_NE(r.out.find("\n\n  " + c(GREEN, "✓") + " deleted child conv-1\n" + "\n" + c(BOLD, "Summary:") + "  " +
                       c(GREEN, "0 migrated") + "  " + c(GREEN, "1 children deleted") + "\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.err, c(RED, "Error: forbidden") + "\n");
  // The same path was read earlier by GET requests, so the delete is the last one in the list.
  EXPECT_EQ(platform.requests("/agents/conv-1").back().header("Content-Type"), "application/json");
}

TEST(MigrateAgents, ATransformerThatCannotRunStopsBeforeAnythingElse) {
  const struct {
    std::string what;
    std::string script;  // empty: no file at all
    fs::perms perms;
  } cases[] = {
      {"missing", "", fs::perms(0755)},
      {"not executable", SCRIPTED, fs::perms(0644)},
  };
  for (const auto& t : cases) {
    KivHome home;  // not even logged in: the transformer comes first
    Bin bin;
    // In the first case nothing is written, so the path doesn't exist at all.
    if (!t.script.empty()) bin.script(t.script, t.perms);
    const auto r = run(bin, home, {"migrate-agents"});
    EXPECT_EQ(r.status, 1) << t.what << r;
    // Both causes give the same message, with the full path at which kiv looked.
    EXPECT_EQ(r.err, c(RED, "Error: could not load migration module at " + bin.transformer().string()) + "\n")
        << t.what;
    EXPECT_EQ(r.out, "") << t.what;
  }
}

TEST(MigrateAgents, ATransformerThatFailsOrAnswersGarbageChangesNothing) {
  const struct {
    std::string what;
    std::string script;
    std::string error;
  } cases[] = {
      {"classify fails", "#!/bin/sh\necho 'boom: no rules' >&2\nexit 3\n",
       "migration module classify failed with exit status 3: boom: no rules"},
      {"classify answers garbage", "#!/bin/sh\necho 'not json'\n",
       "migration module classify gave an answer of the wrong shape: not JSON"},
      {"classify answers four buckets", R"(#!/bin/sh
echo '{"migrate": [["a", []]], "child": [], "mcp": [], "invalid": []}'
)",
       "migration module classify gave an answer of the wrong shape: not the five buckets"},
      {"transform_spec fails", R"(#!/bin/sh
cat > /dev/null
case "$1" in
  classify) echo '{"migrate": [["a", []], ["b", []]], "child": [], "mcp": [], "invalid": [], "v1beta2": []}' ;;
  *) kill -9 $$ ;;
esac
)",
       "migration module transform_spec was killed by signal 9"},
      {"transform_spec answers garbage", R"(#!/bin/sh
cat > /dev/null
case "$1" in
  classify) echo '{"migrate": [["a", []], ["b", []]], "child": [], "mcp": [], "invalid": [], "v1beta2": []}' ;;
  *) echo '["document"]' ;;
esac
)",
       "migration module transform_spec gave an answer of the wrong shape: the document is not an object"},
  };
  for (const auto& t : cases) {
    FakePlatform platform;
    KivHome home;
    home.login(platform, "tok", "team-a");
    Bin bin;
    // The first three scripts end without reading their input. kiv must still report the exit
    // status or the answer, and not fail on the closed pipe.
    bin.script(t.script);
    // The agents have the names that the scripts put into the migrate bucket, so the last two
    // cases get as far as transform_spec.
    serve(platform, "/agents?namespace=team-a", {raw_agent("a", "team-a"), raw_agent("b", "team-a")});
    const auto r = run(bin, home, {"migrate-agents"});
    EXPECT_EQ(r.status, 1) << t.what << r;
    // The message names the operation that failed. What the script wrote to stderr is added after
    // the exit status.
    EXPECT_EQ(r.err, c(RED, "Error: " + t.error) + "\n") << t.what;
    // All new documents are made before the first one is sent, so a failure in transform_spec
    // leaves nothing half migrated either.
    for (const auto& q : platform.requests()) EXPECT_EQ(q.method, "GET") << t.what;
  }
}

TEST(MigrateAgents, WithTheRealTransformer) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "root", "*");
  Bin bin;
  bin.real();
  Json digest = raw_agent("digest", "team-a");
  // The uid, the resourceVersion and the status below belong to the running platform. They are set
  // here to show that they are gone from the applied document.
  digest["metadata"]["uid"] = "4c1e";
  digest["metadata"]["resourceVersion"] = "77";
  // Replaces the whole spec, so this agent also has a provider and a service to convert. The other
  // digest has just a model, and its plan is shorter.
  digest["spec"] = {{"model", "claude-sonnet"}, {"modelProvider", "anthropic"}, {"services", Json::array({"github"})}};
  digest["status"] = {{"phase", "Running"}};
  Json tools = raw_agent("tools", "team-a");
  tools["spec"]["mcpServers"] = Json::array({"fs"});
  // The same name in two namespaces: each is migrated as itself.
  const Json digest_b = raw_agent("digest", "team-b");
  // conv-9 and the digest of team-b differ in nothing but their names, so here the name alone
  // makes conv-9 a session child.
  serve(platform, "/agents",
        {digest, digest_b, raw_agent("conv-9", "team-b"), tools, raw_agent("fresh", "team-a", "kiv.dev/v1beta2")});
  platform.json("POST", "/apply", {{"action", "configured"}});
  platform.json("DELETE", "/agents/conv-9?namespace=team-b", Json::object());

  // The agent tools is refused, so the run needs this answer to go on.
  const auto r = run(bin, home, {"migrate-agents"}, "y\n");
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  const std::string arrow = "apiVersion kiv.dev/v1 → kiv.dev/v1beta2";
  // Both agents named digest have their own entry with their own plan lines. Children are deleted
  // after the migrations. The summary counts the agent that was already in the new form but not
  // the refused one.
  EXPECT_EQ(r.out,
            heading("(cluster-wide)") + "  " + c(GREEN, "Will migrate") + " (2):\n" + bullet("digest") +
                plan_line(arrow) + plan_line("spec.type: service (the v1 default, now written out)") +
                plan_line("spec.model → spec.models[0].name") + plan_line("spec.modelProvider → spec.models[0].provider") +
                plan_line("spec.services → spec.providers[].name (1)") +
                plan_line("status dropped (the platform reports it afresh)") + bullet("digest") + plan_line(arrow) +
                plan_line("spec.type: service (the v1 default, now written out)") +
                plan_line("spec.model → spec.models[0].name") + "\n" + "  Will delete (session children) (1):\n" +
                bullet("conv-9") + plan_line("session child of the v1 model; v1beta2 keeps sessions apart") + "\n" +
                "  " + c(RED, "Refused — spec.mcpServers (convert to Provider CRs)") + " (1):\n" + bullet("tools") +
                plan_line("spec.mcpServers: fs") +
                plan_line("make each a Provider with type: mcp, list it in spec.services, remove spec.mcpServers, "
                          "then run again") +
                "\n" + "  " + c(DIM, "Already v1beta2 shape") + " (1):\n" + bullet("fresh") + "\n" +
                c(YELLOW, "Warning:") + " 1" + PROMPT_TAIL + "  " + c(GREEN, "✓") + " migrated digest\n" + "  " +
                c(GREEN, "✓") + " migrated digest\n" + "  " + c(GREEN, "✓") + " deleted child conv-9\n" + "\n" +
                c(BOLD, "Summary:") + "  " + c(GREEN, "2 migrated") + "  " + c(GREEN, "1 children deleted") + "  " +
                c(DIM, "1 already up-to-date") + "\n");

  const auto applies = platform.requests("/apply");
  ASSERT_EQ(applies.size(), 2u);
  // Compared as text, so the order of the keys counts as well. The metadata keeps just name and
  // namespace, the model and its provider become one element of models, and each service becomes
  // an element of providers.
  EXPECT_EQ(applies[0].body,
            R"({"apiVersion":"kiv.dev/v1beta2","kind":"Agent","metadata":{"name":"digest","namespace":"team-a"},)"
            R"("spec":{"type":"service","models":[{"name":"claude-sonnet","provider":"anthropic"}],)"
            R"("providers":[{"name":"github"}]}})");
  // The second document went to team-b. If kiv matched agents by name alone, one of the two would
  // be applied twice.
  EXPECT_EQ(applies[1].json()["metadata"]["namespace"], "team-b");
  // The child was read first and deleted last, so its final request is the delete.
  EXPECT_EQ(platform.requests("/agents/conv-9").back().method, "DELETE");
}

}  // namespace
}  // namespace kivtest
