// `kiv gateway` (and its alias `proxy`) against the fake platform: the env
// lines as a shell takes them, the setup page in each state of the model
// providers and when their listing fails, the Provider and MCP exports with
// their freshly minted AccessKeys, and the refusals that mint nothing.
#include <chrono>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;
const std::string SECRET = "kiv_ak_Mint3dT0ken";

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform, "kiv_pat_s3cr3t", "team-a"); }
  std::string base() const { return platform.url() + "/ext"; }
  FakePlatform platform;
  KivHome home;
};

std::map<std::string, std::string> env_of(const std::string& listing) {
  std::map<std::string, std::string> vars;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

TEST_F(Gateway, EnvPrintsTwoExportLines) {
  home.login(platform.url() + "//", "kiv_pat_s3cr3t");  // no doubled slash before /ext
  const auto r = run_kiv(home, {"gateway", "env"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "export ANTHROPIC_BASE_URL=" + base() + "/v1\n" +
                       "export ANTHROPIC_API_KEY=sk-ant-api03-kivtok-s3cr3t-AA\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(platform.requests().empty());  // nothing to ask the platform
}

TEST_F(Gateway, EnvGivenToAShellsEvalSetsExactlyTheTwoVariables) {
  // A token the platform did not issue is wrapped whole; one that a shell
  // would read as code stays a value.
  home.login(platform, "tok'en $(echo injected) x", "team-a");
  const RunOptions opts{.env = {{"HOME", home.path().string()}}};
  const auto plain = run_process("/bin/sh", {"-c", "env", "sh"}, opts);
  const auto evaled = run_process("/bin/sh", {"-c", "eval \"$(\"$0\" gateway env)\" && env", kiv_binary()}, opts);
  ASSERT_EQ(evaled.status, 0) << evaled;
  auto before = env_of(plain.out), after = env_of(evaled.out);
  before.erase("_");
  after.erase("_");
  std::map<std::string, std::string> added;
  for (const auto& [k, v] : after)
    if (!before.count(k) || before[k] != v) added[k] = v;
  EXPECT_EQ(added, (std::map<std::string, std::string>{
                       {"ANTHROPIC_BASE_URL", base() + "/v1"},
                       {"ANTHROPIC_API_KEY", "sk-ant-api03-kivtok-tok'en $(echo injected) x-AA"},
                   }));
}

TEST_F(Gateway, EveryActionNeedsALogin) {
  KivHome fresh;
  for (const char* action : {"env", "setup", "provider", "mcp"}) {
    const auto r = run_kiv(fresh, {"gateway", action, "p"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RED + "Not logged in." + RESET + " Run: " + BOLD + "kiv login <url>" + RESET + "\n");
  }
}

// ── setup ────────────────────────────────────────────────────────────────

// The logo as the home screen prints it: everything before its connection line.
std::string home_logo(const KivHome& home) {
  const auto r = run_kiv(home, {});
  EXPECT_EQ(r.status, 0) << r;
  const auto at = r.out.find("  " + DIM + "Connected to ");
  EXPECT_NE(at, std::string::npos) << r;
  return r.out.substr(0, at);
}

std::string setup_head(const std::string& logo) {
  return logo + "  " + BOLD + "Kiv Gateway Setup" + RESET + "\n\n" +
         "  Route your Claude Code / LLM requests through the Kiv Gateway\n"
         "  for managed API keys, budget enforcement, and audit logging.\n\n";
}

std::string setup_configuration(const std::string& base, const std::string& wrapped) {
  return "  " + AMBER + BOLD + "Configuration" + RESET + "\n\n" + "  Add these to your shell profile (" + DIM +
         "~/.zshrc" + RESET + " or " + DIM + "~/.bashrc" + RESET + "):\n\n" + "    " + GREEN + "export" + RESET +
         " ANTHROPIC_BASE_URL=" + BOLD + base + "/v1" + RESET + "\n" + "    " + GREEN + "export" + RESET +
         " ANTHROPIC_API_KEY=" + BOLD + wrapped + RESET + "\n\n" + "  Then reload your shell:\n\n" + "    " + DIM +
         "source ~/.zshrc" + RESET + "\n\n" + "  Or apply for the current session only:\n\n" + "    " + DIM +
         "eval $(kiv gateway env)" + RESET + "\n\n" + "  " + DIM +
         "Your LLM traffic will be routed through the Kiv Gateway at " + base + RESET + "\n" + "  " + DIM +
         "API keys are managed server-side — your token controls access and budget." + RESET + "\n\n";
}

TEST_F(Gateway, SetupListsTheExternalModelProviders) {
  platform.json("GET", "/model-providers", Json::parse(R"([
    {"name": "anthropic-main", "provider": "anthropic", "allowedModels": ["claude-sonnet-4-5"],
     "externalAccess": {"enabled": true}},
    {"name": "internal", "provider": "openai", "externalAccess": {"enabled": false}},
    {"name": "gem", "provider": "gemini", "allowedModels": [], "externalAccess": {"enabled": true}}
  ])"));
  const auto r = run_kiv(home, {"gateway", "setup"}, {.stdin_data = "must not be read\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "─";
  const std::string table = "  " + AMBER + BOLD + "Available Providers" + RESET + "\n\n" + "  " + DIM + "NAME" +
                            std::string(20, ' ') + " PROVIDER" + std::string(6, ' ') + " MODELS" + RESET + "\n" +
                            "  " + GRAY + rule + RESET + "\n" + "  " + WHITE + "anthropic-main" + std::string(10, ' ') +
                            RESET + " anthropic" + std::string(5, ' ') + " claude-sonnet-4-5\n" + "  " + WHITE + "gem" +
                            std::string(21, ' ') + RESET + " gemini" + std::string(8, ' ') + " " + DIM + "all" + RESET +
                            "\n\n";
  EXPECT_EQ(r.out, setup_head(home_logo(home)) + table +
                       setup_configuration(base(), "sk-ant-api03-kivtok-s3cr3t-AA"));
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /model-providers");
}

TEST_F(Gateway, SetupWithoutExternalOrWithoutAnyModelProvider) {
  const struct {
    Json answer;
    std::string section;
  } cases[] = {
      {Json::parse(R"([{"name": "m", "provider": "anthropic"}])"),
       "  " + YELLOW + "No model providers have external access enabled." + RESET + "\n" + "  Ask your admin to set " +
           BOLD + "externalAccess.enabled: true" + RESET + " on a ModelProvider.\n\n"},
      {Json::array(), "  " + DIM + "No model providers configured yet." + RESET + "\n\n"},
  };
  const std::string logo = home_logo(home);
  for (const auto& c : cases) {
    platform.json("GET", "/model-providers", c.answer);
    const auto r = run_kiv(home, {"proxy", "setup"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, setup_head(logo) + c.section + setup_configuration(base(), "sk-ant-api03-kivtok-s3cr3t-AA"));
  }
}

TEST_F(Gateway, SetupSurvivesAFailedListing) {
  const std::string logo = home_logo(home);
  const std::string could_not = "  " + YELLOW +
                                "Could not fetch model providers (server may not support this endpoint yet)." + RESET +
                                "\n\n";
  platform.error("GET", "/model-providers", 404, Json("Not Found"));
  auto r = run_kiv(home, {"gateway", "setup"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, RED + "Error: Not Found" + RESET + "\n");
  EXPECT_EQ(r.out, setup_head(logo) + could_not + setup_configuration(base(), "sk-ant-api03-kivtok-s3cr3t-AA"));

  // Unreachable: the page still shows how to configure the shell.
  std::string gone;
  {
    FakePlatform closed;
    gone = closed.url();
  }
  home.login(gone, "plain-token");
  r = run_kiv(home, {"gateway", "setup"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err.rfind(RED + "Cannot reach Kiv server at " + gone + ": ", 0), 0u) << r;
  EXPECT_NE(r.out.find(could_not + "  " + AMBER + BOLD + "Configuration"), std::string::npos) << r;
  EXPECT_NE(r.out.find("ANTHROPIC_API_KEY=" + BOLD + "sk-ant-api03-kivtok-plain-token-AA"), std::string::npos) << r;
}

// ── provider and mcp ─────────────────────────────────────────────────────

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The minting request's key name, after checking everything else about it.
std::string minted(const Request& req, const std::string& provider, const std::string& kind) {
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/access-keys");
  EXPECT_EQ(req.header("Content-Type"), "application/yaml");
  EXPECT_EQ(req.header("Authorization"), "Bearer kiv_pat_s3cr3t");
  const Json body = req.json();
  const std::string name = body.value("name", "");
  EXPECT_EQ(req.body, "{\"name\": \"" + name + "\", \"namespace\": \"team-a\", \"providers\": [\"" + provider +
                          "\"], \"description\": \"Auto-minted by kiv gateway " + kind + " " + provider + "\"}");
  return name;
}

TEST_F(Gateway, ProviderMintsAKeyAndPrintsItsExports) {
  platform.json("POST", "/access-keys", {{"name", "whatever"}, {"rawKey", SECRET}}, 201);
  const auto before = now();
  const auto r = run_kiv(home, {"gateway", "provider", "github"});
  const auto after = now();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "# Exports for Provider 'github' via the Kiv Gateway.\n"
                   "# The token below is an AccessKey bound to this Provider only.\n"
                   "export KIV_PROVIDER_URL=" + base() + "/provider/github\n" +
                   "export KIV_PROVIDER_TOKEN=" + SECRET + "\n");
  ASSERT_EQ(platform.requests().size(), 1u);
  const std::string name = minted(platform.requests()[0], "github", "provider");
  ASSERT_EQ(name.rfind("auto-github-", 0), 0u) << name;
  const auto t = std::stoll(name.substr(12));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(r.err, DIM + "Minting AccessKey '" + name + "' bound to provider/github..." + RESET + "\n");
}

TEST_F(Gateway, McpPrintsTheSnippetAndEveryRunMintsAKeyOfItsOwn) {
  platform.json("POST", "/access-keys", {{"rawKey", SECRET}});
  const auto first = run_kiv(home, {"gateway", "mcp", "notion"});
  ASSERT_EQ(first.status, 0) << first;
  EXPECT_EQ(first.out, "// .mcp.json snippet for notion\n"
                       "{\n"
                       "  \"mcpServers\": {\n"
                       "    \"notion\": {\n"
                       "      \"url\": \"" + base() + "/mcp/notion/sse\",\n" +
                       "      \"headers\": {\n"
                       "        \"Authorization\": \"Bearer " + SECRET + "\"\n" +
                       "      }\n"
                       "    }\n"
                       "  }\n"
                       "}\n");
  // The names carry the time in seconds: the second run comes in a later one.
  const auto t1 = now();
  while (now() == t1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto second = run_kiv(home, {"proxy", "mcp", "notion"});
  ASSERT_EQ(second.status, 0) << second;
  EXPECT_EQ(second.out, first.out);
  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string a = minted(reqs[0], "notion", "mcp"), b = minted(reqs[1], "notion", "mcp");
  EXPECT_NE(a, b);
  EXPECT_EQ(first.err, DIM + "Minting AccessKey '" + a + "' bound to mcp/notion..." + RESET + "\n");
}

TEST_F(Gateway, AnAnswerWithoutATokenGivesAnEmptyOne) {
  platform.json("POST", "/access-keys", Json::object());
  const auto r = run_kiv(home, {"gateway", "provider", "gh"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("\nexport KIV_PROVIDER_TOKEN=''\n"), std::string::npos) << r;
}

TEST_F(Gateway, AFailedMintPrintsNothingOnStdout) {
  platform.error("POST", "/access-keys", 404, Json("Provider github not found"));
  const auto r = run_kiv(home, {"gateway", "provider", "github"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  const auto minting_end = r.err.find("...") + 3 + RESET.size() + 1;
  EXPECT_EQ(r.err.substr(minting_end), RED + "Error: Provider github not found" + RESET + "\n") << r;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
}

TEST_F(Gateway, KeyOptionEndsWithoutContactingThePlatform) {
  for (const char* action : {"mcp", "provider"}) {
    const auto r = run_kiv(home, {"gateway", action, "notion", "--key", "ci-bot"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, YELLOW + "ℹ" + RESET +
                         "  `--key ci-bot` given; reusing existing AccessKey. If you don't have the plaintext, run "
                         "`kiv access-key rotate ci-bot`.\n"
                         "plaintext token not retrievable; use rotate to mint fresh.\n");
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Gateway, AMissingNameIsAUsageErrorBeforeTheContextIsRead) {
  KivHome fresh;  // no login: the name is checked first
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"gateway", "provider"},
       RED + "✗" + RESET + " Missing provider name. Usage: kiv gateway provider <name> [--key <ak>]\n"},
      {{"proxy", "provider", ""},
       RED + "✗" + RESET + " Missing provider name. Usage: kiv gateway provider <name> [--key <ak>]\n"},
      {{"gateway", "mcp", "--key", "k"},
       RED + "✗" + RESET + " Missing MCP provider name. Usage: kiv gateway mcp <name> [--key <ak>]\n"},
      {{"gateway", "mcp", ".."}, RED + "Error: invalid name '..': may not be '..'" + RESET + "\n"},
      {{"gateway", "provider", "a/b"}, RED + "Error: invalid name 'a/b': may not contain '/'" + RESET + "\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(fresh, c.args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Gateway, TheTreeRefusesAMissingOrUnknownAction) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"gateway"}, std::vector<std::string>{"proxy", "start"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Gateway, TheAliasBehavesExactlyLikeTheLongName) {
  platform.json("GET", "/model-providers", Json::array());
  for (const char* action : {"env", "setup"}) {
    const auto long_name = run_kiv(home, {"gateway", action});
    const auto alias = run_kiv(home, {"proxy", action});
    ASSERT_EQ(long_name.status, 0) << long_name;
    EXPECT_EQ(alias.status, long_name.status) << action;
    EXPECT_EQ(alias.out, long_name.out) << action;
    EXPECT_EQ(alias.err, long_name.err) << action;
  }
  EXPECT_EQ(platform.requests("/model-providers").size(), 2u);
}

}  // namespace
}  // namespace kivtest
