// Shell completion as a user meets it: the script that `kiv completion`
// prints, run by the real shells, answering from the built kiv (commands,
// options, type words, stored contexts, names from the fake platform).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

std::string build_dir() { return fs::path(kiv_binary()).parent_path().string(); }

// PATH with the built kiv first, for the shells that find it by name.
std::string path_with_kiv() { return build_dir() + ":/usr/local/bin:/usr/bin:/bin"; }

bool have(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (fs::exists(fs::path(dir) / program)) return true;
  return false;
}

// Completes `line` (the text before the cursor) in a real bash: the script
// is sourced from `kiv completion bash`, bash's completion variables are set
// as bash sets them for a typed path, and the completion function runs.
// Gives COMPREPLY one entry a line; "complete -p" is checked first.
RunResult bash_complete(const KivHome& home, const std::string& line) {
  const std::string script = R"(
    source <("$KIV" completion bash) || exit 9
    [[ $(complete -p kiv) == "complete -F _kiv_completion kiv" ]] || exit 8
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *[[:blank:]] ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$KIV
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kiv_completion kiv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 7
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
    exit 0
  )";
  RunOptions o;
  o.env = {{"KIV", kiv_binary()}, {"HOME", home.path().string()}};
  o.cwd = home.path();
  return run_process("/bin/bash", {"-c", script, "bash", line}, o);
}

// The same in fish, through its own `complete -C`.
RunResult fish_complete(const KivHome& home, const std::string& line) {
  RunOptions o;
  o.env = {{"PATH", path_with_kiv()}, {"HOME", home.path().string()}, {"XDG_CONFIG_HOME", home.path().string()}};
  o.cwd = home.path();
  return run_process("/usr/bin/fish",
                     {"--no-config", "-c", "kiv completion fish | source; and complete -C $argv[1]", line}, o);
}

// zsh's completion system needs a terminal; its two entry points are stood
// in for by functions that print what they are given, so what runs is the
// script's own part: the words it hands to kiv and how it reads the answer.
RunResult zsh_complete(const KivHome& home, const std::vector<std::string>& words, const std::string& prefix) {
  const std::string script = R"zsh(
    compdef() { print -r -- "compdef $*" }
    _describe() { print -rl -- "${(@P)${@[-1]}}" }
    _files() { print -r -- "(files)" }
    source <(kiv completion zsh) || exit 9
    PREFIX=$1; shift
    words=("$@")
    CURRENT=${#words}
    _kiv
  )zsh";
  RunOptions o;
  o.env = {{"PATH", path_with_kiv()}, {"HOME", home.path().string()}};
  o.cwd = home.path();
  std::vector<std::string> args = {"-f", "-c", script, "zsh", prefix};
  args.insert(args.end(), words.begin(), words.end());
  return run_process("/usr/bin/zsh", args, o);
}

void write_contexts(const KivHome& home, const std::string& url) {
  home.write_config({{"version", 1},
                     {"contexts",
                      {{"prod", {{"url", url}, {"token", "t1"}, {"namespace", "team-a"}}},
                       {"team-b@example", {{"url", url}, {"token", "t2"}, {"namespace", "team-b"}}},
                       {"localhost:8000", {{"url", url}, {"token", "t3"}, {"namespace", "*"}}},
                       {"has space", {{"url", url}, {"token", "t4"}, {"namespace", "x"}}}}},
                     {"currentContext", "prod"}});
}

TEST(CompletionBash, CommandsOptionsTypeWordsAndChoices) {
  KivHome home;
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"kiv lo", "login\nlogout\nlogs\n"},  // commands
      {"kiv comp", "completion\n"},         // hidden from the listing, still completed
      {"kiv __", ""},                       // the helper is not
      {"kiv prox", "proxy\n"},              // an alias
      {"kiv get --na", "--namespace\n"},    // an option
      {"kiv get -n team-a --na", ""},       // not twice
      {"kiv get --type ", "task\nservice\n"},
      {"kiv get --type=s", "service\n"},  // readline replaces what follows "="
      {"kiv get mo", "model-providers\nmodels\n"},  // type words
      {"kiv get s", "sessions\nsecrets\nskills\n"},
      {"kiv delete mo", "model\nmodel-provider\n"},
      {"kiv create sk", "skill\n"},
      {"kiv eval r", "run\n"},
      {"kiv context ", "list\nuse\ndelete\n"},  // positional choices
      {"kiv gateway m", "mcp\n"},
      {"kiv ak r", "revoke\nrotate\n"},  // actions, through an alias
      {"kiv completion ", "bash\nzsh\nfish\n"},
      {"kiv version ", ""},
  };
  for (const auto& c : cases) {
    const auto r = bash_complete(home, c.line);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r;
    EXPECT_EQ(r.out, c.reply) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

TEST(CompletionBash, ContextNamesComeFromTheStoredContexts) {
  KivHome home;
  write_contexts(home, "http://127.0.0.1:9");
  auto r = bash_complete(home, "kiv context use ");
  EXPECT_EQ(r.out, "prod\nteam-b@example\nlocalhost:8000\n") << r;  // "has space" is no single word
  r = bash_complete(home, "kiv context delete t");
  EXPECT_EQ(r.out, "team-b@example\n") << r;
  // ":" breaks words for readline: only what follows it is replaced.
  r = bash_complete(home, "kiv context use localhost:8");
  EXPECT_EQ(r.out, "8000\n") << r;
  r = bash_complete(home, "kiv logout --context p");
  EXPECT_EQ(r.out, "prod\n") << r;
  EXPECT_EQ(r.err, "");
}

TEST(CompletionBash, ResourceNamesAreAskedOfThePlatform) {
  FakePlatform platform;
  platform.json("GET", "/agents", Json::array({{{"name", "digest"}}, {{"name", "triage"}}, {{"name", "$(touch x)"}},
                                               {{"name", "two words"}}, {{"name", "-rf"}}}));
  platform.json("GET", "/model-providers?namespace=team-b", Json::array({{{"name", "anthropic"}}}));
  platform.json("GET", "/sessions", Json::array({{{"name", "s-1"}}}));
  platform.json("GET", "/access-keys", Json{{"items", Json::array({{{"name", "ci-bot"}}})}});
  platform.json("GET", "/evals?namespace=team-c", Json{{"items", Json::array({{{"name", "nightly"}}})}});
  KivHome home;
  home.login(platform, "tok-1");

  auto r = bash_complete(home, "kiv get agents ");
  EXPECT_EQ(r.out, "digest\ntriage\n") << r;  // names a shell would read as more than a word are left out
  r = bash_complete(home, "kiv get AGENT t");  // the type word as get reads it
  EXPECT_EQ(r.out, "triage\n") << r;
  r = bash_complete(home, "kiv get mp -n team-b ");
  EXPECT_EQ(r.out, "anthropic\n") << r;
  r = bash_complete(home, "kiv get events ");  // a session's name
  EXPECT_EQ(r.out, "s-1\n") << r;
  r = bash_complete(home, "kiv access-key show ");  // a list answered as {"items": [...]}
  EXPECT_EQ(r.out, "ci-bot\n") << r;
  r = bash_complete(home, "kiv delete SESSION ");
  EXPECT_EQ(r.out, "s-1\n") << r;
  r = bash_complete(home, "kiv eval run --namespace=team-c ");
  EXPECT_EQ(r.out, "nightly\n") << r;
  r = bash_complete(home, "kiv get metrics ");  // names nothing
  EXPECT_EQ(r.out, "") << r;
  r = bash_complete(home, "kiv create skill ");  // a new name
  EXPECT_EQ(r.out, "") << r;
  EXPECT_FALSE(fs::exists(home.path() / "x"));

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 7u);
  EXPECT_EQ(reqs[0].target, "/agents");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[2].target, "/model-providers?namespace=team-b");
}

TEST(CompletionHelper, NamesComeFromTheNamespaceKivNamespaceGivesACommand) {
  FakePlatform platform;
  platform.json("GET", "/agents?namespace=team-b", Json::array({{{"name", "in-b"}}}));
  platform.json("GET", "/agents?namespace=team-c", Json::array({{{"name", "in-c"}}}));
  platform.json("GET", "/agents", Json::array({{{"name", "own"}}}));
  KivHome home;
  home.login(platform);
  const RunOptions with_b{.env = {{"KIV_NAMESPACE", "team-b"}}};
  auto r = run_kiv(home, {"__complete", "--line", "kiv get agents "}, with_b);
  EXPECT_EQ(r.out, "in-b\n:none\n") << r;
  r = run_kiv(home, {"__complete", "--line", "kiv get agents -n team-c "}, with_b);  // the option wins
  EXPECT_EQ(r.out, "in-c\n:none\n") << r;
  r = run_kiv(home, {"__complete", "--line", "kiv audit "}, with_b);  // audit takes no namespace
  EXPECT_EQ(r.out, "own\n:none\n") << r;
}

TEST(CompletionBash, NothingAndNoMessageWithoutLoginOrWhenThePlatformFails) {
  KivHome home;
  auto r = bash_complete(home, "kiv get agents ");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  FakePlatform platform;
  platform.error("GET", "/agents", 500, Json("boom"));
  platform.hang("GET", "/access-keys");
  home.login(platform);
  r = bash_complete(home, "kiv get agents ");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // A platform that never answers is given up on after the short time-out.
  r = bash_complete(home, "kiv ak show ");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CompletionBash, AnUnreadableConfigurationGivesNothingQuietly) {
  KivHome home;
  fs::create_directories(home.config_path().parent_path());
  std::ofstream(home.config_path()) << "{not json";
  const auto r = bash_complete(home, "kiv context use ");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CompletionBash, ASlowPlatformGetsTwoSecondsForTheWholeAnswer) {
  // Each byte arrives well within the wait for data, but the whole list
  // would take about ten seconds: Tab offers nothing rather than hang.
  FakePlatform platform;
  const std::string list = R"([{"name": "digest"}])";
  std::vector<Piece> pieces;
  for (char c : list) pieces.push_back({std::string(1, c), std::chrono::milliseconds{500}});
  platform.stream("GET", "/agents", pieces, StreamEnd::Finish, "application/json");
  KivHome home;
  home.login(platform);
  const auto r = bash_complete(home, "kiv get agents ");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(r.err, "");
}

TEST(CompletionFish, CompletesWithDescriptionsAndNames) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed (scripts/setup --tests installs it)";
  FakePlatform platform;
  platform.json("GET", "/agents", Json::array({{{"name", "digest"}}}));
  KivHome home;
  home.login(platform);
  auto r = fish_complete(home, "kiv lo");
  EXPECT_EQ(r.out, "login\tConnect to a Kiv platform\nlogout\tRemove stored credentials\n"
                   "logs\tStream agent or session logs\n")
      << r;
  r = fish_complete(home, "kiv get --type=");
  EXPECT_EQ(r.out, "--type=service\n--type=task\n") << r;
  r = fish_complete(home, "kiv get agents ");
  EXPECT_EQ(r.out, "digest\n") << r;
  r = fish_complete(home, "kiv context use ");  // the login above is the one context
  EXPECT_EQ(r.out, "test\n") << r;
  EXPECT_EQ(r.err, "");
}

TEST(CompletionZsh, HandsTheWordsToKivAndReadsTheAnswer) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/setup --tests installs it)";
  KivHome home;
  write_contexts(home, "http://127.0.0.1:9");
  auto r = zsh_complete(home, {"kiv", "get", "mo"}, "mo");
  EXPECT_EQ(r.out, "compdef _kiv kiv\nmodel-providers\nmodels\n") << r;
  r = zsh_complete(home, {"kiv", "lo"}, "lo");
  EXPECT_EQ(r.out, "compdef _kiv kiv\nlogin:Connect to a Kiv platform\nlogout:Remove stored credentials\n"
                   "logs:Stream agent or session logs\n")
      << r;
  // A ":" inside a candidate is escaped, or zsh would take it for the description's start.
  r = zsh_complete(home, {"kiv", "context", "use", "lo"}, "lo");
  EXPECT_EQ(r.out, "compdef _kiv kiv\nlocalhost\\:8000\n") << r;
  r = zsh_complete(home, {"kiv", "login", ""}, "");
  EXPECT_EQ(r.out, "compdef _kiv kiv\n(files)\n") << r;
  EXPECT_EQ(r.err, "");
}

TEST(CompletionCommand, IsHiddenAndChecksItsShell) {
  KivHome home;
  auto r = run_kiv(home, {"--help"});
  EXPECT_EQ(r.out.find("completion"), std::string::npos) << r;
  r = run_kiv(home, {});
  EXPECT_EQ(r.out.find("completion"), std::string::npos);
  r = run_kiv(home, {"completion", "tcsh"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  r = run_kiv(home, {"completion"});
  EXPECT_EQ(r.status, 2) << r;
  r = run_kiv(home, {"completion", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("Examples:\n  source <(kiv completion bash)"), std::string::npos) << r;
  // What the build installs is what the command prints.
  for (const auto& [shell, file] : {std::pair{"bash", "kiv"}, {"zsh", "_kiv"}, {"fish", "kiv.fish"}}) {
    r = run_kiv(home, {"completion", shell});
    EXPECT_EQ(r.status, 0) << r;
    std::ifstream in(fs::path(build_dir()) / "completion" / file);
    const std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.out, installed) << shell;
  }
}

TEST(CompletionHelper, AnswersOneCandidateALineAndADirective) {
  KivHome home;
  auto r = run_kiv(home, {"__complete", "kiv", "get", "--ty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "--type\tFilter agents by type (task or service)\n:none\n");
  r = run_kiv(home, {"__complete", "--line", "kiv login ./ma"});
  EXPECT_EQ(r.out, ":files\n");
  r = run_kiv(home, {"__complete", "--line", "kiv get \"mo"});  // inside an open quote
  EXPECT_EQ(r.out, "model-providers\nmodels\n:none\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(home.has_config());
}

}  // namespace
}  // namespace kivtest
