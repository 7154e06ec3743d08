// `kiv create` against the fake platform: one flow per TYPE (path, body and
// what the user sees), sessions handed over to the live event stream, keys
// and tokens read without echo on a terminal or as a line from a pipe, and
// `create -f` with its instance names.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

using namespace expected;

std::string b(const std::string& s) { return BOLD + s + RESET; }

std::string stream_header(const std::string& session, const std::string& agent, const std::string& title = "") {
  std::string h = "Session " + b(session) + " created on Agent " + b(agent) + ".\n";
  if (!title.empty()) h += "  Task: " + title + "\n";
  return h + "\nStreaming events (ctrl+c to stop):\n\n";
}

const std::string COMPLETE = "\n\n" + GREEN + "  ✓ Session complete" + RESET + "\n";

class Create : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform, "tok-1"); }
  FakePlatform platform;
  KivHome home;
};

TEST_F(Create, AgentSessionFollowsTheSessionNamedInTheAnswer) {
  platform.json("POST", "/agents/a1/sessions", {{"name", "a1-x7k2"}}, 201);
  platform.sse("/agents/a1-x7k2/stream",
               {sse_data({{"type", "agent.message"}, {"partial", true}, {"content", "Working"}}),
                sse_data({{"type", "session.status_idle"}})});
  const auto r = run_kiv(home, {"create", "agent", "s1", "--agent", "a1", "--title", "nightly"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, stream_header("a1-x7k2", "a1", "nightly") + "Working" + COMPLETE);
  EXPECT_EQ(r.err, "");
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/agents/a1/sessions");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"triggeredBy":{"type":"api"},"title":"nightly"})");
  EXPECT_EQ(reqs[1].target, "/agents/a1-x7k2/stream");
}

TEST_F(Create, SessionWithoutANameInTheAnswerFollowsNameWithTheNamespace) {
  platform.json("POST", "/agents/digest/sessions?namespace=team-a", Json::object());
  platform.sse("/agents/s1/stream?namespace=team-a", {sse_data({{"type", "session.status_idle"}})});
  const auto r = run_kiv(home, {"create", "session", "s1", "--agent-def", "digest", "-n", "team-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, stream_header("s1", "digest") + COMPLETE);
  EXPECT_EQ(platform.requests()[0].body, R"({"triggeredBy":{"type":"api"}})");
}

TEST_F(Create, OneFlowPerType) {
  const fs::path skill = home.path() / "skills" / "review";
  write_file(skill / "SKILL.md", "# Review\n");
  write_file(skill / "checks" / "style.md", "- names\n");
  const struct {
    std::vector<std::string> args;
    Env env;
    std::string input;
    std::string target;
    std::string body;
    std::string out;
  } cases[] = {
      {{"create", "model-provider", "anthropic", "--provider", "anthropic", "-n", "team-a"},
       {{"ANTHROPIC_API_KEY", "sk-ant-env"}},
       "",
       "/model-providers?namespace=team-a",
       R"({"name":"anthropic","provider":"anthropic","apiKey":"sk-ant-env"})",
       "  Creating model-provider " + b("anthropic") + " (anthropic)...\n\n" + TICK + " ModelProvider " +
           b("anthropic") + " created (anthropic).\n  Use it in agent YAML: " + b("models: [anthropic/<model-id>]") +
           "\n"},
      {{"create", "memory", "notes", "--description", "Shared notes", "--size", "1Gi"},
       {},
       "",
       "/memories",
       R"({"name":"notes","description":"Shared notes","storage":{"size":"1Gi"}})",
       TICK + " Memory " + b("notes") + " created.\n"},
      {{"create", "secret", "gh-token", "--from-literal", "token=ghp_1=2"},
       {},
       "",
       "/secrets",
       R"({"name":"gh-token","data":{"token":"ghp_1=2"}})",
       "Creating secret " + b("gh-token") + "...\n" + TICK + " Secret " + b("gh-token") + " created.\n"},
      {{"create", "provider", "team-github-writer"},
       {},
       "ghp_piped\norg/a, org/b\n",
       "/services",
       R"({"name":"team-github-writer","provider":"github","token":"ghp_piped","authType":"pat","host":null,)"
       R"("agentEnvVar":null,"policy":{"allow":["pulls:create","pulls:comment","issues:read","issues:comment",)"
       R"("contents:read"],"deny":["admin:*","repo:delete","org:*"]},"repos":["org/a","org/b"]})",
       "Repositories (comma-separated, e.g. org/repo, or leave empty): " + std::string("  Creating provider ") +
           b("team-github-writer") + " (github)...\n\n" + TICK + " Provider " + b("team-github-writer") +
           " created (github).\n  Use it in agent YAML: " + b("providers: [\"team-github-writer\"]") + "\n"},
      {{"create", "model", "gpt-4.1"},
       {{"OPENAI_API_KEY", "sk-oa"}},
       "",
       "/models",
       R"({"name":"gpt-4.1","provider":"openai","model":"gpt-4.1","apiKey":"sk-oa","maxTokensPerDay":200000,)"
       R"("maxTokensPerRequest":8192})",
       "  Creating model " + b("gpt-4.1") + " (openai/gpt-4.1)...\n\n" + TICK + " Model " + b("gpt-4.1") +
           " added (openai).\n  Use it in agent YAML: " + b("modelBindings: [\"gpt-4.1\"]") + "\n"},
      {{"create", "skill", "review", "--from-dir", skill.string(), "-n", "team-a"},
       {},
       "",
       "/skills?namespace=team-a",
       R"({"name":"review","files":[{"path":"SKILL.md","content":"# Review\n"},)"
       R"({"path":"checks/style.md","content":"- names\n"}]})",
       "Skill \"review\" created (2 files)\n"},
  };
  for (const auto& c : cases) {
    platform.clear_requests();
    platform.json("POST", c.target, {{"name", "whatever"}}, 201);
    const auto r = run_kiv(home, c.args, {.stdin_data = c.input, .env = c.env});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const auto reqs = platform.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.target;
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST_F(Create, TheKeyPromptIsHiddenOnATerminal) {
  platform.json("POST", "/model-providers", Json::object());
  KivProcess p(home, {"create", "model-provider", "main", "--provider", "anthropic"}, {.pty = true});
  ASSERT_TRUE(p.wait_for_output("Enter anthropic API key: "));
  p.write_stdin("sk-typed-secret\n");
  const auto r = p.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.find("sk-typed-secret"), std::string::npos) << r;
  EXPECT_NE(without_cr(r.out).find("Enter anthropic API key: \n  Creating model-provider "), std::string::npos) << r;
  EXPECT_EQ(platform.requests()[0].body, R"({"name":"main","provider":"anthropic","apiKey":"sk-typed-secret"})");
}

TEST_F(Create, EndOfInputOrCtrlCAtAPromptAborts) {
  // Piped: end of input at once, and no prompt text without a terminal.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "model-provider", "m", "--provider", "openai"},
        std::vector<std::string>{"create", "provider", "ops-slack"},
        std::vector<std::string>{"create", "model", "o3"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "\nAborted.\n") << r;
    EXPECT_EQ(r.err, "") << r;
  }
  KivProcess p(home, {"create", "provider", "ops-slack"}, {.pty = true});
  ASSERT_TRUE(p.wait_for_output("Enter slack token: "));
  p.send_signal(SIGINT);
  const auto r = p.wait();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(without_cr(r.out).find("Enter slack token: \nAborted.\n"), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Create, FromAnAgentManifestWithAFreshInstanceName) {
  write_file(home.path() / "m" / "agent.yaml",
        "apiVersion: kiv/v1\nkind: Agent\nmetadata:\n  name: bot\nspec:\n  system:\n    contentFile: sys.md\n"
        "---\nkind: Memory\nmetadata:\n  name: bot-notes\n");
  write_file(home.path() / "m" / "sys.md", "Be kind.\n");
  platform.json("POST", "/apply", {{"name", "ignored"}});
  const auto r = run_kiv(home, {"create", "-f", "m/agent.yaml", "-n", "unused"});
  ASSERT_EQ(r.status, 0) << r;
  std::smatch m;
  const std::regex out_shape("Creating agent \x1b\\[1m(bot-[a-z0-9]{6})\x1b\\[0m from m/agent\\.yaml\\.\\.\\.\n\n" +
                             std::string("\x1b\\[32m✓\x1b\\[0m Agent \x1b\\[1m(bot-[a-z0-9]{6})\x1b\\[0m created\\.\n"));
  ASSERT_TRUE(std::regex_match(r.out, m, out_shape)) << r;
  EXPECT_EQ(m[1], m[2]);
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/apply");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/yaml");
  // Both documents in one body; only the first name changes, no kind rewriting.
  EXPECT_EQ(reqs[0].body, "apiVersion: kiv/v1\nkind: Agent\nmetadata:\n  name: " + m[1].str() +
                              "\nspec:\n  system:\n    content: |\n      Be kind.\n"
                              "---\nkind: Memory\nmetadata:\n  name: bot-notes\n");
}

TEST_F(Create, FromManifestsOfOtherKinds) {
  const struct {
    std::string yaml;
    std::string out;
  } cases[] = {
      {"kind: Memory\nmetadata:\n  name: notes\n",
       "Creating memory " + b("notes") + " from x.yaml...\n\n" + TICK + " Memory " + b("notes") + " created.\n"},
      {"kind: ModelBinding\nmetadata:\n  name: fast\n",
       "Creating model " + b("fast") + " from x.yaml...\n\n" + TICK + " Model " + b("fast") + " created.\n"},
      {"kind: ModelProvider\nmetadata:\n  name: mp\n",
       "Creating modelprovider " + b("mp") + " from x.yaml...\n\n" + TICK + " Modelprovider " + b("mp") +
           " created.\n"},
      {"metadata:\n  name: kindless\n",
       "Creating unknown " + b("kindless") + " from x.yaml...\n\n" + TICK + " Unknown " + b("kindless") +
           " created.\n"},
  };
  platform.json("POST", "/apply", Json::object());
  for (const auto& c : cases) {
    platform.clear_requests();
    write_file(home.path() / "x.yaml", c.yaml);
    const auto r = run_kiv(home, {"create", "-f", "x.yaml"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(platform.requests().size(), 1u);
    EXPECT_EQ(platform.requests()[0].body, c.yaml);
  }
}

TEST_F(Create, AManifestWithoutANameSendsNothing) {
  write_file(home.path() / "x.yaml", "kind: Agent\nname: top-level-only\n");
  const auto r = run_kiv(home, {"create", "-f", "x.yaml"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, RED + "Error: could not find metadata.name in the YAML" + RESET + "\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Create, NotLoggedInStopsBeforeAnyRequest) {
  KivHome fresh;
  const auto r = run_kiv(fresh, {"create", "secret", "s", "--from-literal", "a=b"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("Not logged in."), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace kivtest
