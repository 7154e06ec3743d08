// The agent table (with its two formatters) and the agent detail view.
#include <gtest/gtest.h>

#include <map>

#include "commands/nouns/agent/agent_views.hpp"
#include "support/expected_text.hpp"
#include "support/json_fixture.hpp"
#include "util/style.hpp"

namespace kiv {
namespace {

using Json = testing_json::Json;

using kivtest::expected::c, kivtest::expected::rule, kivtest::expected::sp;
using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::DIM, kivtest::expected::RED,
    kivtest::expected::GREEN, kivtest::expected::YELLOW, kivtest::expected::CYAN, kivtest::expected::WHITE,
    kivtest::expected::AMBER, kivtest::expected::GRAY;

const std::string DASH = c(GRAY, "—");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// ── Formatters ───────────────────────────────────────────────────────────

TEST(FmtTokens, TableOfInputs) {
  struct Case {
    Json in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {nullptr, DASH},        {"", DASH},          {0, DASH},           {"0", DASH},
      {"abc", DASH},          {-5, DASH},          {"-5", DASH},        {1.5, DASH},
      {1500.0, DASH},         {true, DASH},        {Json::array(), DASH}, {1, "1"},
      {999, "999"},           {"999", "999"},      {1000, "1.0K"},      {1500, "1.5K"},
      {"1500", "1.5K"},       {999999, "1000.0K"}, {1000000, "1.0M"},   {2500000, "2.5M"},
      {"12345678901234567890", "12345678901234.6M"},
  };
  for (const auto& k : cases) EXPECT_EQ(_fmt_tokens(k.in), k.out) << k.in.dump();
}

TEST(FmtCost, TableOfInputs) {
  struct Case {
    Json in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {nullptr, DASH},    {"abc", DASH},       {"", DASH},           {0, DASH},
      {-1, DASH},         {"inf", DASH},       {0.004, "<$0.01"},    {0.01, "$0.01"},
      {0.5, "$0.50"},     {12, "$12.00"},      {99.5, "$99.50"},     {99.999, "$100.00"},
      {100, "$100"},      {150, "$150"},       {10000, "$10.0K"},    {12345, "$12.3K"},
      {"12.5", "$12.50"}, {" 7 ", "$7.00"},   {"1e3", "$1000"},
  };
  for (const auto& k : cases) EXPECT_EQ(_fmt_cost(k.in), k.out) << k.in.dump();
}

// ── Agent table ──────────────────────────────────────────────────────────

TEST(AgentList, WholeTableUnderATeamContext) {
  const Json answer = Json::parse(R"([
    {"name": "digest", "type": "service", "phase": "Running", "uptime": "3d",
     "models": ["claude-sonnet"], "pods": "1/1", "tokensToday": 1500, "costTodayUSD": 0.5,
     "services": ["github"], "namespace": "team-a"},
    {"name": "nightly-run", "type": "task", "phase": "Scheduled", "tokensToday": 0}
  ])");
  // NAME 13, STATUS 11, MODEL 15, BINDINGS 10; rule 13+4+11+9+15+7+10+9+10 + 15.
  const std::string expected =
      "\n  " + c((std::string(AMBER) + BOLD).c_str(), "Agents") + "  " + c(DIM, "namespace: team-a") + "\n\n" +
      "  " + DIM + "NAME" + sp(9) + " T   " + " STATUS" + sp(5) + " UPTIME   " + " MODEL" + sp(10) +
      " PODS   " + " TOKENS    " + " COST     " + " BINDINGS  " + RESET + "\n" +
      "  " + c(GRAY, [] { std::string r; for (int i = 0; i < 103; ++i) r += "─"; return r; }()) + "\n" +
      "  " + c(WHITE, "digest") + sp(7) + " " + c(GRAY, "s   ") + " " + c(GREEN, "Running") + sp(4) + " " +
      "3d" + sp(7) + " " + "claude-sonnet" + sp(2) + " " + "1/1" + sp(4) + " " + "1.5K" + sp(6) + " " +
      "$0.50" + sp(4) + " " + "github" + sp(4) + "\n" +
      "  " + c(WHITE, "nightly-run") + sp(2) + " " + c(GRAY, "t   ") + " " + c(GRAY, "Scheduled") + sp(2) + " " +
      "—" + sp(8) + " " + "—" + sp(14) + " " + "—" + sp(6) + " " + DASH + sp(9) + " " + DASH + sp(8) + " " +
      DASH + sp(9) + "\n" +
      "\n";
  EXPECT_EQ(render_agent_list(answer, std::nullopt, std::nullopt, "team-a"), expected);
}

TEST(AgentList, NothingToShow) {
  const Json tasks_only = Json::parse(R"([{"name": "t", "type": "task"}])");
  EXPECT_EQ(render_agent_list(Json::array(), std::nullopt, std::nullopt, "a"), "No agents found.\n");
  EXPECT_EQ(render_agent_list(Json(nullptr), std::nullopt, std::nullopt, "a"), "No agents found.\n");
  EXPECT_EQ(render_agent_list(tasks_only, std::nullopt, "service", "a"), "No agents found.\n");
}

TEST(AgentList, TypeFilterCountsAMissingTypeAsService) {
  const Json answer = Json::parse(R"([{"name": "plain"}, {"name": "job", "type": "task"}])");
  const std::string services = render_agent_list(answer, std::nullopt, "service", "a");
  EXPECT_NE(services.find(c(WHITE, "plain")), std::string::npos);
  EXPECT_NE(services.find(c(GRAY, "s   ")), std::string::npos);
  EXPECT_EQ(services.find("job"), std::string::npos);
  const std::string tasks = render_agent_list(answer, std::nullopt, "task", "a");
  EXPECT_EQ(tasks.find("plain"), std::string::npos);
  EXPECT_NE(tasks.find(c(WHITE, "job")), std::string::npos);
}

TEST(AgentList, NamespaceColumnAndTitle) {
  const Json answer = Json::parse(R"([{"name": "a1", "namespace": "team-a"}, {"name": "b1", "namespace": "research"}])");
  struct Case {
    std::optional<std::string> ns;
    std::string context_ns;
    std::string title;
    bool column;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "*", "namespace: all namespaces", true},
      {std::nullopt, "", "namespace: all namespaces", true},
      {std::nullopt, "team-a", "namespace: team-a", false},
      {"team-a", "*", "namespace: team-a", false},
  };
  for (const auto& k : cases) {
    const auto lines = lines_of(render_agent_list(answer, k.ns, std::nullopt, k.context_ns));
    EXPECT_EQ(lines[1].find(c(DIM, k.title)), lines[1].size() - c(DIM, k.title).size()) << k.context_ns;
    if (k.column) {
      // NAMESPACE (longest 8, at least 9, plus 2) comes first, gray with its
      // padding inside, and runs straight into NAME.
      EXPECT_TRUE(lines[3].starts_with("  " + std::string(DIM) + "NAMESPACE  NAME")) << lines[3];
      EXPECT_TRUE(lines[5].starts_with("  " + c(GRAY, "team-a" + sp(5)) + WHITE)) << lines[5];
    } else {
      EXPECT_TRUE(lines[3].starts_with("  " + std::string(DIM) + "NAME ")) << lines[3];
      EXPECT_EQ(lines[5].find("team-a"), std::string::npos);
    }
  }
}

TEST(AgentList, OptionalUrlAndSkillsColumns) {
  const Json answer = Json::parse(R"([
    {"name": "web", "url": "https://web.example", "skills": ["triage", {"name": "review"}, {"name": ""}, {}]},
    {"name": "bare"}
  ])");
  const auto lines = lines_of(render_agent_list(answer, std::nullopt, std::nullopt, "t"));
  // URL 19+2, BINDINGS 10, SKILLS "triage, review" 14+2: header padded, row unpadded.
  EXPECT_NE(lines[3].find(" URL" + sp(18) + " BINDINGS   SKILLS" + sp(10) + RESET), std::string::npos);
  std::size_t rule_w = 0;
  for (std::size_t i = 0; i < lines[4].size(); ++i) rule_w += lines[4].compare(i, 3, "─") == 0;
  EXPECT_EQ(rule_w, 6 + 4 + 8 + 9 + 7 + 7 + 10 + 9 + 21 + 10 + 16 + 15);
  const std::string web_tail = "https://web.example" + sp(2) + " " + DASH + sp(9) + " triage, review";
  EXPECT_EQ(lines[5].substr(lines[5].size() - web_tail.size()), web_tail);
  const std::string bare_tail = DASH + sp(20) + " " + DASH + sp(9) + " " + DASH;
  EXPECT_EQ(lines[6].substr(lines[6].size() - bare_tail.size()), bare_tail);

  // Without any url or skill both columns and their widths are gone.
  const auto plain = lines_of(render_agent_list(Json::parse(R"([{"name": "x"}])"), std::nullopt, std::nullopt, "t"));
  EXPECT_EQ(plain[3].find("URL"), std::string::npos);
  EXPECT_EQ(plain[3].find("SKILLS"), std::string::npos);
  std::size_t plain_rule = 0;
  for (std::size_t i = 0; i < plain[4].size(); ++i) plain_rule += plain[4].compare(i, 3, "─") == 0;
  EXPECT_EQ(plain_rule, 6 + 4 + 8 + 9 + 7 + 7 + 10 + 9 + 10 + 15);
}

TEST(AgentList, CellRules) {
  // One agent per case: its whole row, from the cells of a bare agent named
  // "a" with the case's cells in their place. Widths: NAME 6, T 4, STATUS at
  // least 8, UPTIME 9, MODEL at least 7, PODS 7, TOKENS 10, COST 9, BINDINGS 10.
  struct Case {
    const char* record;
    std::map<std::string, std::string> cells;
  };
  const std::vector<Case> cases = {
      {R"({"name": "a", "phase": "Creating"})", {{"status", c(YELLOW, "Creating") + sp(2)}}},
      {R"({"name": "a", "phase": "Pending"})", {{"status", c(YELLOW, "Pending") + sp(2)}}},
      {R"({"name": "a", "phase": "Failed"})", {{"status", c(RED, "Failed") + sp(2)}}},
      {R"({"name": "a", "phase": "Scheduled"})", {{"status", c(GRAY, "Scheduled") + sp(2)}}},
      {R"({"name": "a", "phase": null})", {}},
      {R"({"name": "a", "type": "task"})", {{"t", c(GRAY, "t   ")}}},
      {R"({"name": "a", "tokensToday": "lots"})", {}},
      {R"({"name": "a", "tokensToday": -5})", {}},
      {R"({"name": "a", "tokensToday": null})", {}},
      {R"({"name": "a", "tokensToday": 1000000})", {{"tokens", "1.0M" + sp(6)}}},
      {R"({"name": "a", "tokensToday": "999"})", {{"tokens", "999" + sp(7)}}},
      {R"({"name": "a", "tokensToday": 999.9})", {{"tokens", "999" + sp(7)}}},
      {R"({"name": "a", "costTodayUSD": "n/a"})", {}},
      {R"({"name": "a", "costTodayUSD": ""})", {}},
      {R"({"name": "a", "costTodayUSD": "0.004"})", {{"cost", "<$0.01" + sp(3)}}},
      {R"({"name": "a", "costTodayUSD": 10000})", {{"cost", "$10.0K" + sp(3)}}},
      {R"({"name": "a", "pods": 0})", {}},
      {R"({"name": "a", "pods": ""})", {}},
      {R"({"name": "a", "pods": 3})", {{"pods", "3" + sp(6)}}},
      {R"({"name": "a", "uptime": ""})", {}},
      {R"({"name": "a", "models": null, "services": null})", {}},
      {R"({"name": "a", "models": [], "services": []})", {}},
      {R"({"name": "a", "models": ["m1", "m2"], "services": ["gh", "slack"]})",
       {{"model", "m1, m2" + sp(2)}, {"bindings", "gh, slack" + sp(2)}}},
      // A fixed-width cell is never cut: a long value pushes the rest right.
      {R"({"name": "a", "uptime": "12 days 4 hours"})", {{"uptime", "12 days 4 hours"}}},
  };
  for (const auto& k : cases) {
    std::map<std::string, std::string> cells = {
        {"name", c(WHITE, "a") + sp(5)}, {"t", c(GRAY, "s   ")},     {"status", c(GRAY, "—") + sp(7)},
        {"uptime", "—" + sp(8)},         {"model", "—" + sp(6)},     {"pods", "—" + sp(6)},
        {"tokens", DASH + sp(9)},        {"cost", DASH + sp(8)},     {"bindings", DASH + sp(9)},
    };
    for (const auto& [col, cell] : k.cells) cells[col] = cell;
    std::string row = " ";
    for (const char* col : {"name", "t", "status", "uptime", "model", "pods", "tokens", "cost", "bindings"}) {
      row += " " + cells[col];
    }
    const auto lines = lines_of(render_agent_list(Json::array({Json::parse(k.record)}), std::nullopt, std::nullopt, "t"));
    EXPECT_EQ(lines[5], row) << k.record;
  }
}

TEST(AgentList, WidthsCountCodePointsAndPlatformTextIsMadeSafe) {
  const Json answer = Json::parse(R"([{"name": "Zo\u00eb"}, {"name": "x\u001b[2Jy"}])");
  const std::string out = render_agent_list(answer, std::nullopt, std::nullopt, "t");
  const auto lines = lines_of(out);
  // NAME width: "x\uFFFD[2Jy" is 6 code points, plus 2.
  EXPECT_TRUE(lines[5].starts_with("  " + c(WHITE, "Zoë") + sp(5) + " ")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("  " + c(WHITE, "x\uFFFD[2Jy") + sp(2) + " ")) << lines[6];
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

TEST(AgentList, RowsKeepThePlatformOrder) {
  const Json answer = Json::parse(R"([{"name": "zeta"}, {"name": "alpha"}, {"name": "mid"}])");
  const auto lines = lines_of(render_agent_list(answer, std::nullopt, std::nullopt, "t"));
  EXPECT_NE(lines[5].find("zeta"), std::string::npos);
  EXPECT_NE(lines[6].find("alpha"), std::string::npos);
  EXPECT_NE(lines[7].find("mid"), std::string::npos);
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines.size(), 10u);  // the closing empty line, then the end
}

// ── Agent detail ─────────────────────────────────────────────────────────

TEST(AgentDetail, ServiceAgentWithEverything) {
  const Json agent = Json::parse(R"({
    "name": "digest", "type": "service", "phase": "Running", "age": "3d",
    "url": "https://digest.example", "namespace": "team-a", "models": ["m1", "m2"],
    "services": ["github"], "skills": ["triage", {"name": "review"}, {"name": ""}, {}],
    "schedule": "0 6 * * *", "lastRunPhase": "Succeeded", "lastRunAt": "2025-01-31T06:00:00.250Z",
    "tokensToday": 1234567, "readyPods": 1, "desiredPods": 2, "message": "ok"
  })");
  const std::string expected =
      "\n  " + c(BOLD, "Agent:") + " " + c(WHITE, "digest") + "  " + c(DIM, "[service]") + "  " +
      c(GREEN, "Running") + "  " + c(DIM, "(3d)") + "\n" +
      "  URL                https://digest.example\n"
      "  Namespace          team-a\n"
      "  Models             m1, m2\n"
      "  Providers          github\n"
      "  Skills             triage, review\n"
      "  Schedule           0 6 * * *\n"
      "  Last run           Succeeded  " + c(DIM, "2025-01-31 06:00:00") + "\n" +
      "  Tokens today       1234567\n"
      "  Pods               1/2\n"
      "  Message            ok\n";
  EXPECT_EQ(render_agent_detail(agent), expected);
}

TEST(AgentDetail, LineRules) {
  struct Case {
    const char* record;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {R"({"name": "t", "type": "task", "phase": "Scheduled"})",
       {c(CYAN, "Scheduled"), "[task]"},
       {"  URL", "  Pods"}},
      {R"({"name": "t", "type": "task", "url": null, "models": null})",
       {"  Models             \n"},
       {"  URL"}},
      {R"({"name": "t", "type": "task", "phase": "Pending"})", {"  Pods               0/1\n"}, {}},
      {R"({"name": "t", "type": "task", "url": "https://t.example"})", {"  URL                https://t.example\n"}, {}},
      {R"({"name": "s"})", {"  URL                —\n", "[service]", c(YELLOW, "—"), "  Pods               0/1\n"}, {}},
      {R"({"name": "t", "type": "task", "agentDefinition": "nightly"})", {"  Agent Def          nightly\n"}, {}},
      {R"({"name": "s", "agentDefinition": "nightly"})", {}, {"Agent Def"}},
      {R"({"name": "s", "schedule": "@daily", "lastRunAt": "2025-01-31"})",
       {"  Last run             " + c(DIM, "2025-01-31") + "\n"},
       {}},
      {R"({"name": "s", "lastRunPhase": "Failed", "lastRunAt": "2025-01-31"})", {}, {"Last run"}},
      {R"({"name": "s", "skills": [{"name": ""}]})", {}, {"Skills"}},
      {R"({"name": "s", "message": ""})", {}, {"Message"}},
  };
  for (const auto& k : cases) {
    const std::string out = render_agent_detail(Json::parse(k.record));
    for (const auto& p : k.present) EXPECT_NE(out.find(p), std::string::npos) << k.record << " wants " << p;
    for (const auto& a : k.absent) EXPECT_EQ(out.find(a), std::string::npos) << k.record << " has " << a;
  }
}

TEST(AgentUsage, SectionsInOrderAndOnlyTheSecretsShowWhoUsedThem) {
  const Json usage = Json::parse(R"({
    "secrets": [{"name": "gh-token", "lastUsedAge": "2m", "lastUsedBy": "digest"},
                {"name": "slack", "lastUsedAge": "", "lastUsedBy": ""}],
    "providers": [{"name": "github", "lastUsedAge": "5m", "lastUsedBy": "digest"}],
    "modelProviders": [{"name": "anthropic"}]
  })");
  const std::string expected = "\n  " + c(BOLD, "Model providers used") + "\n" +
                               "    anthropic" + sp(19) + " —\n" +
                               "\n  " + c(BOLD, "Providers used") + "\n" +
                               "    github" + sp(22) + " 5m\n" +
                               "\n  " + c(BOLD, "Secrets used") + "\n" +
                               "    gh-token" + sp(20) + " 2m  " + c(GRAY, "by digest") + "\n" +
                               "    slack" + sp(23) + " —\n";
  EXPECT_EQ(render_agent_usage(usage), expected);
}

TEST(AgentUsage, NothingToShow) {
  for (const char* u : {R"({"modelProviders": [], "providers": [], "secrets": []})", "{}", "null", "[]", "\"x\""}) {
    EXPECT_EQ(render_agent_usage(Json::parse(u)), "") << u;
  }
}

}  // namespace
}  // namespace kiv
