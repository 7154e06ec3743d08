// Typed create run in process against a scripted platform: the request each
// TYPE sends (path, namespace, body member by member), keys from flags, the
// environment or a prompt, vendor detection, and the refusals that stop a
// command before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/resources/create.hpp"
#include "commands/resources/providers.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::RED, kivtest::expected::GREEN,
    kivtest::expected::TICK;

std::string b(const std::string& s) { return BOLD + s + RESET; }

// One scripted POST; the command's status, and the one request it sent.
struct Posted {
  // The exit status that the command would hand to the shell: 0 on success, 1 for the refusals and
  // aborts below, 2 for a usage error.
  int status;
  // target and body stay empty when the command sent nothing.
  std::string out, err, target, body;
};

// Runs one command after a login and hands back what it printed and sent. target is the request
// target with its query, so each test states there whether a namespace goes along; answer is the
// JSON the scripted platform returns, input the whole of standard input, and env the variables set
// for this run.
Posted post(const std::vector<std::string>& args, const std::string& target, const std::string& answer = "{}",
            const std::string& input = {}, const std::map<std::string, std::string>& env = {}) {
  InProcess k;
  k.login();
  for (const auto& [name, value] : env) k.env.set(name, value);
  // The answer has to be in place before the run, because the command sends its request and reads
  // the reply while it runs.
  k.http.json("POST", target, answer);
  Posted p;
  p.status = k.run(args, input);
  p.out = k.out();
  p.err = k.err();
  // ASSERT_EQ cannot be used here: it returns without a value, and this function returns a Posted.
  // After a failed check the code therefore goes on, and the access to the first request needs its
  // own guard.
  EXPECT_EQ(k.http.requests().size(), 1u) << p.err;
  if (!k.http.requests().empty()) {
    p.target = k.http.requests()[0].target;
    p.body = k.http.requests()[0].body;
  }
  return p;
}

// ── model providers ──────────────────────────────────────────────────────

TEST(CreateModelProvider, EveryFieldInOrderAndTheSuccessLines) {
  // List flags are split at commas and each piece is trimmed, but empty pieces stay: "a, b,,c"
  // becomes a, b, an empty string and c, and " x " becomes x. The namespace travels in the query
  // and not in the body.
  const auto p = post({"create", "model-provider", "anthropic", "--provider", "anthropic", "--api-key", "sk-1",
                       "--endpoint", "https://llm.internal/v1", "--allowed-models", "a, b,,c", "--denied-models",
                       " x ", "--max-tokens-day", "500000", "-n", "team-a"},
                      "/model-providers?namespace=team-a");
  ASSERT_EQ(p.status, 0) << p.err;
  // The body is compared as text, so the order of members counts as well as their values, and the
  // token limit must be a number without quotes.
  EXPECT_EQ(p.body,
            R"({"name":"anthropic","provider":"anthropic","apiKey":"sk-1","endpoint":"https://llm.internal/v1",)"
            R"("allowedModels":["a","b","","c"],"deniedModels":["x"],"maxTokensPerDay":500000})");
  EXPECT_EQ(p.out, "  Creating model-provider " + b("anthropic") + " (anthropic)...\n\n" + TICK + " ModelProvider " +
                       b("anthropic") + " created (anthropic).\n  Use it in agent YAML: " +
                       b("models: [anthropic/<model-id>]") + "\n");
  EXPECT_EQ(p.err, "");
}

TEST(CreateModelProvider, WhereTheKeyComesFrom) {
  // Sources are tried in the order flag, vendor variable, standard input. Each args list starts
  // with --provider and its value, because the expected body below takes the vendor from args[1].
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;
    std::string key;
  } cases[] = {
      // The flag wins over the environment.
      {{"--provider", "anthropic", "--api-key", "flag"}, {{"ANTHROPIC_API_KEY", "env"}}, "", "flag"},
      // The vendor's variable, nothing asked.
      {{"--provider", "anthropic"}, {{"ANTHROPIC_API_KEY", "env-key"}}, "", "env-key"},
      {{"--provider", "openrouter"}, {{"OPENROUTER_API_KEY", "or"}}, "", "or"},
      // Unset or empty: one line of standard input, no prompt shown without a terminal.
      {{"--provider", "gemini"}, {{"GEMINI_API_KEY", ""}}, "typed-key\nrest\n", "typed-key"},
      {{"--provider", "openai"}, {}, "\n", ""},  // an empty answer is sent as it is
      // A vendor outside the table has no variable: always asked.
      {{"--provider", "vllm"}, {{"ANTHROPIC_API_KEY", "env"}}, "local\n", "local"},
  };
  // The expected body is put together from plain text, so a key in the table must not contain
  // characters that JSON would escape.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "model-provider", "m"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto p = post(args, "/model-providers", "{}", c.input, c.env);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.body, R"({"name":"m","provider":")" + c.args[1] + R"(","apiKey":")" + c.key + R"("})");
    // Output that starts with the progress line shows that no prompt text came before it, also in
    // the cases that read the key from input.
    EXPECT_EQ(p.out.rfind("  Creating model-provider ", 0), 0u) << p.out;
  }
}

// End of input differs from an empty line. An empty line is an answer and sends an empty key,
// while end of input stops the command with status 1 before the progress line, and the notice goes
// to standard output, not to the error stream.
TEST(CreateModelProvider, EndOfInputAtThePromptAborts) {
  InProcess k;
  k.login();
  EXPECT_EQ(k.run({"create", "model-provider", "m", "--provider", "anthropic"}), 1);
  EXPECT_EQ(k.out(), "\nAborted.\n");
  EXPECT_EQ(k.err(), "");
  EXPECT_TRUE(k.http.requests().empty());
}

// ── memories ─────────────────────────────────────────────────────────────

TEST(CreateMemory, OptionalMembersOnlyWhenGiven) {
  // The flat flags become nested members: --size goes to storage.size and --retention-days to
  // retention.versionDays.
  const auto full = post({"create", "memory", "notes", "-d", "Team notes", "--size", "2Gi", "--retention-days", "7",
                          "-n", "team-a"},
                         "/memories?namespace=team-a");
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.body,
            R"({"name":"notes","description":"Team notes","storage":{"size":"2Gi"},"retention":{"versionDays":7}})");
  EXPECT_EQ(full.out, TICK + " Memory " + b("notes") + " created.\n");

  // mem is accepted as a short form of memory. A retention of 0 counts as not given, so the
  // retention member is left out instead of being sent as 0. Without -n the target has no query.
  const auto bare = post({"create", "mem", "notes", "--retention-days", "0"}, "/memories");
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.body, R"({"name":"notes"})");
}

// ── secrets ──────────────────────────────────────────────────────────────

TEST(CreateSecret, LiteralsSplitAtTheFirstEqualsAndNoNamespace) {
  // Only the first equals sign separates key from value, so the url keeps its sslmode=require.
  // "empty=" is valid and gives an empty text. The key user is given twice: the last value wins
  // and the member appears once. The -n flag changes neither target nor body.
  const auto p = post({"create", "secret", "db", "--from-literal", "url=postgres://h/db?sslmode=require",
                       "--from-literal", "empty=", "--from-literal", "user=a", "--from-literal", "user=b", "-n",
                       "team-a"},
                      "/secrets");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.body, R"({"name":"db","data":{"url":"postgres://h/db?sslmode=require","empty":"","user":"b"}})");
  EXPECT_EQ(p.out, "Creating secret " + b("db") + "...\n" + TICK + " Secret " + b("db") + " created.\n");
}

TEST(SecretData, TheFirstLiteralWithoutEqualsIsNamed) {
  // The second literal splits into the key b and the value "=2". malformed stays unset when every
  // literal has an equals sign.
  const auto ok = secret_data({"a=1", "b==2"});
  EXPECT_FALSE(ok.malformed);
  EXPECT_EQ(ok.data.dump(), R"({"a":"1","b":"=2"})");
  // Two literals lack the equals sign; the earlier one is reported, which is the one the error
  // message of the command quotes.
  EXPECT_EQ(secret_data({"a=1", "nope", "also-bad"}).malformed, "nope");
}

// ── providers ────────────────────────────────────────────────────────────

TEST(CreateProvider, ServiceRowsAndDefaults) {
  // Each row passes its token by flag, so nothing is asked for it. Values of --repos are kept
  // whole, so "org/a,org/b" stays one entry, unlike the answer to the repository prompt, which is
  // split. Members without a value, such as host or agentEnvVar, are sent as null and not left
  // out, whereas a policy without denials has no deny member at all.
  const struct {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      // Detected from the name; slack asks for no repositories.
      {{"slack-notifier", "--secret-token", "xoxb"},
       R"({"name":"slack-notifier","provider":"slack","token":"xoxb","authType":"pat","host":null,)"
       R"("agentEnvVar":"SLACK_BOT_TOKEN","policy":{"allow":["chat:write","channels:read"],"deny":["admin:*"]},)"
       R"("repos":[]})"},
      // The first key in table order found anywhere in the lower-cased name.
      {{"Team-GitHub-Slack", "--secret-token", "t", "--repos", "org/a,org/b", "--repos", "org/c"},
       R"({"name":"Team-GitHub-Slack","provider":"github","token":"t","authType":"pat","host":null,)"
       R"("agentEnvVar":null,"policy":{"allow":["pulls:create","pulls:comment","issues:read","issues:comment",)"
       R"("contents:read"],"deny":["admin:*","repo:delete","org:*"]},"repos":["org/a,org/b","org/c"]})"},
      {{"gl", "--provider", "gitlab", "--secret-token", "t", "--repos", "g/r"},
       R"({"name":"gl","provider":"gitlab","token":"t","authType":"pat","host":null,"agentEnvVar":null,)"
       R"("policy":{"allow":["merge_requests:create","issues:read","repository:read"],"deny":["admin:*"]},)"
       R"("repos":["g/r"]})"},
      {{"alerts-telegram", "--secret-token", "123:abc"},
       R"({"name":"alerts-telegram","provider":"telegram","token":"123:abc","authType":"bot-token",)"
       R"("host":"api.telegram.org","agentEnvVar":"TELEGRAM_BOT_TOKEN","policy":{"allow":["*"]},"repos":[]})"},
      {{"bot", "--provider", "discord", "--secret-token", "d"},
       R"({"name":"bot","provider":"discord","token":"d","authType":"bot-token","host":"discord.com",)"
       R"("agentEnvVar":"DISCORD_BOT_TOKEN","policy":{"allow":["*"]},"repos":[]})"},
      // A service outside the table gets the defaults.
      {{"docs", "--provider", "notion", "--secret-token", "n"},
       R"({"name":"docs","provider":"notion","token":"n","authType":"pat","host":null,"agentEnvVar":null,)"
       R"("policy":{"allow":["*"]},"repos":[]})"},
  };
  for (const auto& c : cases) {
    // provider and service are two words for the same type: both must send the identical body to
    // the same path.
    for (const char* word : {"provider", "service"}) {
      std::vector<std::string> args = {"create", word};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto p = post(args, "/services");
      ASSERT_EQ(p.status, 0) << p.err;
      EXPECT_EQ(p.body, c.body) << c.args[0];
    }
  }
}

TEST(CreateProvider, PromptsForTheTokenAndTheRepositories) {
  // This prompt shows up in the captured output although input is not a terminal; the token prompt
  // before it leaves no text there.
  const std::string repo_prompt = "Repositories (comma-separated, e.g. org/repo, or leave empty): ";
  // The first line of input answers the token prompt, the second the repository prompt. The first
  // case splits into four pieces, and the last two are empty after trimming but are kept. A line
  // of blanks alone gives an empty list, not a list with one empty entry.
  const struct {
    std::string input;
    std::string token;
    std::string repos;
  } cases[] = {
      {"ghp_1\n  org/a , org/b,,  \n", "ghp_1", R"(["org/a","org/b","",""])"},
      {"ghp_1\n   \n", "ghp_1", "[]"},
      {"ghp_1\n", "ghp_1", "[]"},  // end of input at the repository prompt: none, and on
  };
  for (const auto& c : cases) {
    const auto p = post({"create", "provider", "my-gh", "--provider", "github"}, "/services", "{}", c.input);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.body.find(R"("token":")" + c.token + "\""), std::string::npos) << p.body;
    // The closing brace in the search text pins repos as the last member and makes sure that the
    // list ends where expected.
    EXPECT_NE(p.body.find(R"("repos":)" + c.repos + "}"), std::string::npos) << p.body;
    // Input is not echoed into the output, so the progress line follows the prompt on the same
    // line.
    EXPECT_EQ(p.out, repo_prompt + "  Creating provider " + b("my-gh") + " (github)...\n\n" + TICK + " Provider " +
                         b("my-gh") + " created (github).\n  Use it in agent YAML: " + b("providers: [\"my-gh\"]") +
                         "\n");
  }
}

TEST(CreateProvider, EndOfInputAtTheTokenPromptAborts) {
  InProcess k;
  k.login();
  // The service is detected from the name, so the token is the first thing asked for. End of input
  // is fatal here, while at the repository prompt it only means no repositories.
  EXPECT_EQ(k.run({"create", "provider", "my-github"}), 1);
  EXPECT_EQ(k.out(), "\nAborted.\n");
  EXPECT_TRUE(k.http.requests().empty());
}

// ── model bindings ───────────────────────────────────────────────────────

TEST(CreateModel, VendorDetectionKeyAndLimits) {
  // Without --model the binding name doubles as the model. The limits default to 200000 tokens per
  // day and 8192 per request, and a daily limit of 0 also falls back to the default. The limit of
  // 5000000000 does not fit in 32 bits and has to arrive unchanged. For vllm the OpenAI variable
  // is set but must not be used.
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;
    std::string body;
  } cases[] = {
      {{"gpt-4.1"}, {{"OPENAI_API_KEY", "sk-o"}}, "",
       R"({"name":"gpt-4.1","provider":"openai","model":"gpt-4.1","apiKey":"sk-o","maxTokensPerDay":200000,)"
       R"("maxTokensPerRequest":8192})"},
      // Detected from the binding name's prefix, the model from --model.
      {{"anthropic-fast", "--model", "claude-haiku-4-5", "--max-tokens-day", "0", "--max-tokens-request", "1024"},
       {{"ANTHROPIC_API_KEY", "sk-a"}}, "",
       R"({"name":"anthropic-fast","provider":"anthropic","model":"claude-haiku-4-5","apiKey":"sk-a",)"
       R"("maxTokensPerDay":200000,"maxTokensPerRequest":1024})"},
      // Detected from the model's prefix.
      {{"cheap", "--model", "gemini-flash-lite", "--api-key", "g"}, {}, "",
       R"({"name":"cheap","provider":"gemini","model":"gemini-flash-lite","apiKey":"g","maxTokensPerDay":200000,)"
       R"("maxTokensPerRequest":8192})"},
      // A vendor outside the table: the key is asked for.
      {{"qwen", "--provider", "vllm", "--max-tokens-day", "5000000000"}, {{"OPENAI_API_KEY", "x"}}, "local\n",
       R"({"name":"qwen","provider":"vllm","model":"qwen","apiKey":"local","maxTokensPerDay":5000000000,)"
       R"("maxTokensPerRequest":8192})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "model"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto p = post(args, "/models", "{}", c.input, c.env);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.body, c.body);
  }
  // Model bindings take no namespace: with -n team-a the request still goes to /models without a
  // query. The progress line names vendor and model, the success line only the vendor.
  const auto p = post({"create", "model", "gpt-4.1", "-n", "team-a"}, "/models", "{}", "", {{"OPENAI_API_KEY", "k"}});
  EXPECT_EQ(p.out, "  Creating model " + b("gpt-4.1") + " (openai/gpt-4.1)...\n\n" + TICK + " Model " + b("gpt-4.1") +
                       " added (openai).\n  Use it in agent YAML: " + b("modelBindings: [\"gpt-4.1\"]") + "\n");
}

TEST(Vendors, DetectionFollowsTableOrder) {
  EXPECT_EQ(detect_model_vendor("claude-opus-4-6", "claude-opus-4-6"), "anthropic");
  EXPECT_EQ(detect_model_vendor("o3", "o3"), "openai");
  EXPECT_EQ(detect_model_vendor("openrouter-mix", "x"), "openrouter");
  EXPECT_EQ(detect_model_vendor("claude-sonnet", "claude-sonnet-4-6"), std::nullopt);
  // The name holds both services, gitlab first and in capitals. github wins, so the order of the
  // table decides and not the position in the name.
  EXPECT_EQ(detect_service("GITLAB-and-github"), "github");
  EXPECT_EQ(detect_service("notion-docs"), std::nullopt);
}

// ── skills ───────────────────────────────────────────────────────────────

TEST(CreateSkill, FilesFromTheDirectoryAndTheCount) {
  InProcess k;
  k.login();
  const auto dir = k.home() / "skill";
  std::filesystem::create_directories(dir / "a");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the command reads the directory. This one has a CRLF line end, which is sent as
  // a plain LF.
  std::ofstream(dir / "a-c.md") << "second\r\n";
  std::ofstream(dir / "a" / "b.md") << "first";
  // These two bytes are not valid UTF-8, so the file is left out of the request with a warning and
  // the command still succeeds.
  std::ofstream(dir / "bin.dat", std::ios::binary) << std::string("\xff\xfe", 2);
  // Only two files are sent, so the 7 in the success line can come from nowhere but this answer.
  k.http.json("POST", "/skills?namespace=team-a", R"({"name": "review", "fileCount": 7})");
  ASSERT_EQ(k.run({"create", "skill", "review", "--from-dir", dir.string(), "-d", "Checklist", "-n", "team-a"}), 0)
      << k.err();
  ASSERT_EQ(k.http.requests().size(), 1u);
  // The order goes by path component: a sorts before a-c.md, so a/b.md comes first. Comparing
  // whole strings would turn this round, as the hyphen is a smaller byte than the slash.
  EXPECT_EQ(k.http.requests()[0].body,
            R"({"name":"review","files":[{"path":"a/b.md","content":"first"},{"path":"a-c.md","content":"second\n"}],)"
            R"("description":"Checklist"})");
  EXPECT_EQ(k.out(), "Warning: skipping binary file 'bin.dat'\nSkill \"review\" created (7 files)\n");

  // Without a count in the answer, the number of files sent.
  InProcess k2;
  // A second harness starts with an empty request list, so its first request is the one from this
  // run.
  k2.login();
  const auto dir2 = k2.home() / "s";
  std::filesystem::create_directories(dir2);
  std::ofstream(dir2 / "SKILL.md") << "# s\n";
  k2.http.json("POST", "/skills", R"({"name": "s"})");
  ASSERT_EQ(k2.run({"create", "skill", "s", "--from-dir", dir2.string()}), 0) << k2.err();
  EXPECT_EQ(k2.http.requests()[0].body, R"({"name":"s","files":[{"path":"SKILL.md","content":"# s\n"}]})");
  EXPECT_EQ(k2.out(), "Skill \"s\" created (1 files)\n");
}

// ── refusals before anything is sent ─────────────────────────────────────

TEST(CreateRefusals, MessagesAndStatus) {
  auto red = [](const std::string& m) { return RED + "Error: " + m + RESET + "\n"; };
  // input has a default, so a row may stop after the error text. Types must match exactly, in case
  // and in number, and an unknown type is refused even when -f is given. An empty name or an empty
  // file counts as missing. Usage and unknown-type messages are plain, the other errors red.
  const struct {
    std::vector<std::string> args;
    std::string err;
    std::string input = "";
  } cases[] = {
      {{"create"}, red("specify a resource type or use -f <file>")},
      {{"create", "-f", ""}, red("specify a resource type or use -f <file>")},
      {{"create", "Skill", "x"},
       "Unknown type 'Skill'. Options: agent, skill, memory, model, model-provider, secret, provider, or use -f <file>\n"},
      {{"create", "agents", "x", "-f", "agent.yaml"},
       "Unknown type 'agents'. Options: agent, skill, memory, model, model-provider, secret, provider, or use -f <file>\n"},
      {{"create", "agent"}, "Usage: kiv run <name> --agent <agent> [--task <prompt>]\n"},
      {{"create", "session", "s1"}, red("--agent is required")},
      {{"create", "skill"}, "Usage: kiv create skill <name> --from-dir <dir>\n"},
      {{"create", "skill", "s"}, red("--from-dir is required")},
      {{"create", "skill", "s", "--from-dir", "/nonexistent/dir"}, red("'/nonexistent/dir' is not a directory.")},
      {{"create", "model-provider"}, "Usage: kiv create model-provider <name> --provider <provider> --api-key <key>\n"},
      {{"create", "model-provider", "m"}, red("--provider is required (e.g. anthropic, openai, gemini, openrouter)")},
      {{"create", "memory"}, "Usage: kiv create memory <name> [--description \"...\"] [--size 1Gi]\n"},
      {{"create", "mem", ""}, "Usage: kiv create memory <name> [--description \"...\"] [--size 1Gi]\n"},
      {{"create", "secret"}, "Usage: kiv create secret <name> [flags]\n"},
      {{"create", "provider"}, "Usage: kiv create provider <name> [flags]\n"},
      {{"create", "service"}, "Usage: kiv create service <name> [flags]\n"},
      {{"create", "model"}, "Usage: kiv create model <name> [flags]\n"},
      {{"create", "secret", "s"}, red("--from-literal KEY=VALUE is required.")},
      {{"create", "secret", "s", "--from-literal", "a=1", "--from-literal", "bad", "--from-literal", "worse"},
       red("invalid format 'bad'. Use KEY=VALUE.")},
      {{"create", "provider", "notion-docs", "--secret-token", "t"},
       red("could not detect provider for 'notion-docs'. Use --provider.")},
      {{"create", "model", "claude-sonnet", "--model", "claude-sonnet-4-6", "--api-key", "k"},
       red("could not detect provider for 'claude-sonnet-4-6'. Use --provider.")},
  };
  for (const auto& c : cases) {
    InProcess k;
    k.login();
    EXPECT_EQ(k.run(c.args, c.input), 1) << c.args.back();
    EXPECT_EQ(k.err(), c.err) << c.args.back();
    // Empty standard output shows that the refusal comes before the progress line and before any
    // prompt: model-provider without --provider, for example, never gets as far as asking for a
    // key.
    EXPECT_EQ(k.out(), "") << c.args.back();
    EXPECT_TRUE(k.http.requests().empty()) << c.args.back();
  }
}

TEST(CreateRefusals, AnAgentNameThatWouldLeaveItsPathIsAUsageError) {
  InProcess k;
  k.login();
  // The name is checked before a request is built from it. Status 2 sets this apart from the
  // refusals above, which end with 1.
  EXPECT_EQ(k.run({"create", "session", "s1", "--agent", "../admin"}), 2);
  EXPECT_EQ(k.err().rfind(RED + "Error: invalid name '../admin'", 0), 0u) << k.err();
  EXPECT_TRUE(k.http.requests().empty());
}

TEST(CreateRefusals, APlatformRefusalKeepsTheProgressLine) {
  InProcess k;
  k.login();
  k.http.json("POST", "/secrets", R"({"detail": "Secret s already exists"})", 409);
  EXPECT_EQ(k.run({"create", "secret", "s", "--from-literal", "a=1"}), 1);
  // The progress line is printed before the request goes out, so it remains when the platform
  // answers 409. No success line follows, and the detail text of the answer becomes the error
  // message.
  EXPECT_EQ(k.out(), "Creating secret " + b("s") + "...\n");
  EXPECT_EQ(k.err(), RED + "Error: Secret s already exists" + RESET + "\n");
}

// ── help ─────────────────────────────────────────────────────────────────

TEST(WriteHelp, EachCommandEndsWithItsExamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"create", "  # kiv create model-provider is the usual way\n"},
      {"apply", "  kiv apply -f agent.yaml --name digest-staging\n"},
      {"delete", "  kiv delete model claude-sonnet-4-6           # a ModelBinding\n"},
  };
  for (const auto& [command, last] : cases) {
    InProcess k;
    // Help works without a login, as this harness never calls login.
    ASSERT_EQ(k.run({command, "-h"}), 0);
    const std::string& out = k.out();
    EXPECT_NE(out.find("\nExamples:\n  kiv "), std::string::npos) << out;
    // This check has to stop the test: with a shorter output the unsigned subtraction below would
    // wrap round, and substr would throw.
    ASSERT_GE(out.size(), std::string(last).size());
    EXPECT_EQ(out.substr(out.size() - std::string(last).size()), last) << out;
  }
}

}  // namespace
}  // namespace kiv
