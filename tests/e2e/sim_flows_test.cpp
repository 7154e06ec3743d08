// Main flows of kiv against a running kiv-sim: what a newcomer does on a
// machine without a platform. The exact bytes of each view are covered
// against the scripted fake platform; here the point is that the commands
// and the simulator agree, request after request, with state kept between
// them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Terminal text without its colour sequences.
std::string plain(const std::string& text) {
  // Compiled once and kept, as building a regex is slow. It removes only sequences that end in
  // "m": "\x1b[1;31mError" becomes "Error", while a clear-screen sequence would stay in the text.
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, sgr, "");
}

// One simulator for one test, seeded with the demo, stopped with SIGTERM.
class Sim {
 public:
  // Port 0 lets the system choose a free port, so simulators of several tests can run side by
  // side; the real one is read from the output. The constructor uses EXPECT because gtest's ASSERT
  // needs a function that returns void. After a failed start the three strings stay empty.
  explicit Sim(std::vector<std::string> args = {"--port", "0"}, std::string program = KIV_SIM_BINARY)
      : proc_(program, args, RunOptions{.timeout = std::chrono::seconds(110)}) {
    // The leading newline matters: "admin-token: " contains "token: " as well, and would end the
    // wait a line too early.
    EXPECT_TRUE(proc_.wait_for_output("\ntoken: "));
    std::string out = proc_.out();
    // The wait above ends when the label is there, perhaps before the token itself. The third
    // newline says that the line is whole; this allows up to 200 times 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && std::count(out.begin(), out.end(), '\n') < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = proc_.out();
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // The numbers passed to substr here and below are the lengths of the labels: 5, 13 and 7.
      // Matching at position 0 keeps "admin-token: " from being taken for "token: ".
      if (line.rfind("url: ", 0) == 0) url = line.substr(5);
      if (line.rfind("admin-token: ", 0) == 0) admin_token = line.substr(13);
      if (line.rfind("token: ", 0) == 0) token = line.substr(7);
    }
  }
  ~Sim() {
    // A test that called stop() itself has already waited for the process, so it is not signalled
    // and awaited a second time.
    if (!stopped_) stop();
  }
  std::string first_lines() const { return proc_.out(); }
  pid_t pid() const { return proc_.pid(); }
  // Stops it now (SIGTERM); what it wrote on standard error.
  std::string stop() {
    proc_.send_signal(SIGTERM);
    const RunResult r = proc_.wait();
    // As the destructor comes through here too, each test with a simulator also checks that
    // SIGTERM ends it with status 0.
    EXPECT_EQ(r.status, 0) << r;
    stopped_ = true;
    return r.err;
  }

  std::string url, admin_token, token;

 private:
  Process proc_;
  bool stopped_ = false;
};

// A user logged in to the simulator's demo namespace as context "sim".
struct Session {
  // Declared before `home`, so it is destroyed after it. By the time the constructor's body runs,
  // the simulator has started and its address and token have been read, which the login needs.
  Sim sim;
  KivHome home;
  Session() { home.login(sim.url, sim.token, "demo", "sim"); }
  // Runs one command to its end and returns its result. Tests that must talk to a running command
  // use KivProcess with `home` instead.
  RunResult kiv(const std::vector<std::string>& args, RunOptions o = {}) { return run_kiv(home, args, o); }
};

TEST(SimFlows, StartsWithItsAddressAndTokensAndLogsInWithEither) {
  Sim sim;
  const std::regex first("url: http://127\\.0\\.0\\.1:[0-9]+\nadmin-token: [0-9a-z_]+\ntoken: [0-9a-z_]+\n");
  // The whole output has to match, so these three lines are all that a start prints, in this
  // order.
  EXPECT_TRUE(std::regex_match(sim.first_lines(), first)) << sim.first_lines();
  EXPECT_NE(sim.admin_token, sim.token);

  KivHome home;
  auto r = run_kiv(home, {"login", sim.url, "--token", sim.token, "--context", "sim"});
  ASSERT_EQ(r.status, 0) << r;
  // The command line names no namespace: the login learns it from the token.
  EXPECT_NE(plain(r.out).find("Namespace: demo"), std::string::npos) << r;
  r = run_kiv(home, {"login", sim.url, "--token", sim.admin_token, "--context", "admin"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("Namespace: all namespaces (admin)"), std::string::npos) << r;

  r = run_kiv(home, {"login", sim.url, "--token", "kiv_not_a_token", "--context", "bad"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("invalid or unknown token"), std::string::npos) << r;
  // Still the two contexts from above: a refused token must not save "bad".
  EXPECT_EQ(home.config()["contexts"].size(), 2u);
}

TEST(SimFlows, ScopeOfANamespaceTokenAndOfTheAdmin) {
  Session s;
  // The token belongs to "demo", so asking for another namespace is refused outright and does not
  // give an empty list.
  auto r = s.kiv({"get", "agents", "-n", "other"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("cannot reach namespace 'other'"), std::string::npos) << r;

  // Logs the same home in again under a second context, which the next command then uses.
  s.home.login(s.sim.url, s.sim.admin_token, "*", "admin");
  r = s.kiv({"get", "agents"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("digest"), std::string::npos) << r;
  EXPECT_NE(r.out.find("support-bot"), std::string::npos) << r;
}

TEST(SimFlows, CreateGetDeleteAndTheRefusalsOnTheWay) {
  Session s;
  auto r = s.kiv({"create", "secret", "gh", "--from-literal", "token=abc", "--from-literal", "user=me"});
  ASSERT_EQ(r.status, 0) << r;
  // Creating is not updating: the same name is refused even though one of its keys and values is
  // unchanged.
  r = s.kiv({"create", "secret", "gh", "--from-literal", "token=abc"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r;

  r = s.kiv({"get", "secrets"});
  ASSERT_EQ(r.status, 0) << r;
  // The list shows the names of the keys. The colours are removed first, as a sequence between the
  // newline and "gh" would break the match.
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex("\ngh +token, user"))) << r;
  EXPECT_EQ(r.out.find("abc"), std::string::npos) << "a secret's values are never listed\n" << r;

  r = s.kiv({"delete", "secret", "gh"});
  ASSERT_EQ(r.status, 0) << r;
  // Deleting twice is an error and not a silent success, so a mistyped name does not go unnoticed.
  r = s.kiv({"delete", "secret", "gh"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("secret 'gh' not found"), std::string::npos) << r;
  r = s.kiv({"get", "secrets"});
  EXPECT_EQ(plain(r.out).find("\ngh "), std::string::npos) << r;
}

TEST(SimFlows, ApplyAManifestThenDescribeAndDelete) {
  Session s;
  // The file is put in the home folder and then named without a path, so kiv has to run with that
  // folder as its working directory.
  write_file(s.home.path() / "agent.yaml",
             "apiVersion: kiv.dev/v1\nkind: Agent\nmetadata:\n  name: helper\nspec:\n  type: task\n"
             "  models: [anthropic/claude-sonnet-4]\n  skills: [summarise]\n  instructions: Help out.\n");
  auto r = s.kiv({"apply", "-f", "agent.yaml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("✓ helper created."), std::string::npos) << r;
  // The same file again: the name now exists, so the answer is "configured", even though nothing
  // in the manifest has changed.
  r = s.kiv({"apply", "-f", "agent.yaml"});
  EXPECT_NE(plain(r.out).find("✓ helper configured."), std::string::npos) << r;

  r = s.kiv({"get", "agent", "helper"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string shown = plain(r.out);
  EXPECT_NE(shown.find("Agent: helper  [task]  Ready"), std::string::npos) << r;
  // The manifest says "anthropic/claude-sonnet-4"; the view has to drop the part before the slash
  // for this to match.
  EXPECT_TRUE(std::regex_search(shown, std::regex("Models +claude-sonnet-4"))) << r;
  EXPECT_TRUE(std::regex_search(shown, std::regex("Skills +summarise"))) << r;

  // Valid YAML of the wrong shape: a list stands where a mapping is needed, so the parser accepts
  // it and the check of the structure has to refuse it.
  write_file(s.home.path() / "broken.yaml", "kind: Agent\nmetadata: [not, a, mapping]\n");
  r = s.kiv({"apply", "-f", "broken.yaml"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("metadata must be a mapping"), std::string::npos) << r;

  ASSERT_EQ(s.kiv({"delete", "agent", "helper"}).status, 0);
  r = s.kiv({"get", "agent", "helper"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("agent 'helper' not found"), std::string::npos) << r;
}

TEST(SimFlows, AProviderRoundTripsThroughYamlAnEditAndApply) {
  Session s;
  auto r = s.kiv({"get", "provider", "github", "-o", "yaml"});
  ASSERT_EQ(r.status, 0) << r;
  // Taken without plain(), because this output is meant to be saved and applied again: a colour
  // code in it would spoil the file.
  std::string manifest = r.out;
  const std::string from = "agentEnvVar: GITHUB_TOKEN", to = "agentEnvVar: GH_TOKEN";
  // Has to stop the test here, since replace() with a position of npos throws.
  ASSERT_NE(manifest.find(from), std::string::npos) << manifest;
  manifest.replace(manifest.find(from), from.size(), to);
  write_file(s.home.path() / "github.yaml", manifest);

  r = s.kiv({"apply", "-f", "github.yaml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("✓ github configured."), std::string::npos) << r;
  // Everything the manifest told the platform comes back; status is its own.
  r = s.kiv({"get", "provider", "github", "-o", "yaml"});
  ASSERT_EQ(r.status, 0) << r;
  // Only the text before "status:" is compared, as that is what a manifest can set. It has to
  // match byte for byte, so the order of the keys must hold from one call to the next.
  EXPECT_EQ(r.out.substr(0, r.out.find("status:")), manifest.substr(0, manifest.find("status:")));
}

TEST(SimFlows, RunStreamsTheSessionThenItIsListedWithItsEvents) {
  Session s;
  auto r = s.kiv({"run", "weekly", "--agent", "digest", "--task", "summarise the week"});
  ASSERT_EQ(r.status, 0) << r;
  // Kept in a named string because the match results point into it. A temporary would be gone
  // before `m` is read, and regex_search does not accept one.
  const std::string shown = plain(r.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("Session (digest-[a-z0-9]+) created on Agent digest\\."))) << r;
  // The identifier is made up of the agent's name and a generated part, so it has to be read from
  // the output before later commands can name the session.
  const std::string session = m[1];
  // The message arrives in pieces, then the tool call and its result over the
  // agent's real workspace, then the end.
  EXPECT_NE(shown.find("⚙ bash({\"command\": \"ls /workspace\"})"), std::string::npos) << r;
  EXPECT_NE(shown.find("→ README.md\nnotes.md"), std::string::npos) << r;
  EXPECT_NE(shown.find("⚙ read_file({\"path\": \"/workspace/notes.md\"})"), std::string::npos) << r;
  // The answer quotes the task and the content of notes.md, which ties it to the tool calls above
  // and to this request.
  EXPECT_NE(shown.find("I looked into \"summarise the week\". The workspace holds README.md, notes.md. From notes.md: "
                       "Monday: shipped the login page. Nothing needed changing."),
            std::string::npos)
      << r;
  // The 21 are bytes: 3 for the check mark in UTF-8, 17 for the text with its leading space and 1
  // for the newline. The long "created on Agent" line matched above makes sure that the output is
  // not shorter than this.
  EXPECT_EQ(shown.substr(shown.size() - 21), "✓ Session complete\n") << r;

  r = s.kiv({"get", "sessions"});
  ASSERT_EQ(r.status, 0) << r;
  // The session is "Idle" after its run and not gone. The number before the task is left open, so
  // the test does not depend on its exact value.
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex(session + " +digest +Idle +[0-9]+ +summarise the week"))) << r;
  r = s.kiv({"get", "events", session});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("agent.tool_use"), std::string::npos) << r;
  EXPECT_NE(plain(r.out).find("session.status_idle"), std::string::npos) << r;

  // Only the kind of agent differs from the first run: a task cannot be started on a service
  // agent, and the refusal says so.
  r = s.kiv({"run", "x", "--agent", "support-bot"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("service agent"), std::string::npos) << r;
}

TEST(SimFlows, UploadThenDownloadGivesTheSameBytes) {
  Session s;
  std::string bytes = "first line\n";
  // Adds each byte value from 0 to 255 once, among them NUL, the carriage return and bytes that
  // are not valid UTF-8. Any step that treated the file as text would change it.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  write_file(s.home.path() / "data.bin", bytes);
  auto r = s.kiv({"upload", "data.bin"});
  ASSERT_EQ(r.status, 0) << r;
  // The name comes from the file without its extension, "data.bin" giving "data". A second upload
  // under that name adds a version and does not replace the first.
  EXPECT_NE(plain(r.out).find("as data v1"), std::string::npos) << r;
  write_file(s.home.path() / "data.bin", "second\n");
  r = s.kiv({"upload", "data.bin"});
  EXPECT_NE(plain(r.out).find("as data v2"), std::string::npos) << r;

  // Without --version the newest one is fetched.
  ASSERT_EQ(s.kiv({"download", "data", "back.bin"}).status, 0);
  EXPECT_EQ(read_file(s.home.path() / "back.bin"), "second\n");
  r = s.kiv({"download", "data", "old.bin", "--version", "1"});
  ASSERT_EQ(r.status, 0) << r;
  // The older version must still hold all 267 bytes: 11 of text and the 256 after it.
  EXPECT_EQ(read_file(s.home.path() / "old.bin"), bytes);
}

TEST(SimFlows, CopyAFolderIntoAnAgentAndBackAndRunACommandThere) {
  Session s;
  write_file(s.home.path() / "site/index.html", "<p>hi</p>\n");
  write_file(s.home.path() / "site/css/main.css", "p { color: red }\n");
  // Paths in the agent are relative to its workspace, which is where exec
  // starts: they mean the same with or without the sandbox's own root.
  auto r = s.kiv({"cp", "site", "digest:."});
  ASSERT_EQ(r.status, 0) << r;

  // The arguments reach kiv without a local shell, so $(pwd) is worked out in the agent. Only the
  // leading slash of the answer is checked, since the path behind it may differ between machines.
  r = s.kiv({"exec", "digest", "--", "sh", "-c", "cat site/css/main.css; echo \"in $(pwd)\""});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("p { color: red }\nin /"), std::string::npos) << r;

  // "copy" does not exist yet, so it becomes the folder itself: the files land in copy/index.html
  // and not in copy/site/index.html.
  r = s.kiv({"cp", "digest:./site", "copy"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(s.home.path() / "copy/index.html"), "<p>hi</p>\n");
  EXPECT_EQ(read_file(s.home.path() / "copy/css/main.css"), "p { color: red }\n");
}

TEST(SimFlows, MemoryWriteVersionsRestore) {
  Session s;
  ASSERT_EQ(s.kiv({"memory", "put", "team-notes", "/plan.md", "--content", "draft"}).status, 0);
  // The same path again, which makes the first write a "create" and this one an "update" in the
  // history read below.
  ASSERT_EQ(s.kiv({"memory", "put", "team-notes", "/plan.md", "--content", "final"}).status, 0);
  auto r = s.kiv({"memory", "cat", "team-notes", "/plan.md"});
  // The stored content has no newline at its end; the one seen here is added for display.
  EXPECT_EQ(r.out, "final\n") << r;

  r = s.kiv({"memory", "versions", "team-notes", "--path", "/plan.md"});
  ASSERT_EQ(r.status, 0) << r;
  std::smatch m;
  const std::string shown = plain(r.out);
  // Only checks that the update is listed. The next search fills `m` anew, so the version taken
  // from it is that of the first write.
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("(v[0-9]+) +update +/plan.md"))) << r;
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("(v[0-9]+) +create +/plan.md"))) << r;
  const std::string created = m[1];

  ASSERT_EQ(s.kiv({"memory", "restore", "team-notes", created}).status, 0);
  r = s.kiv({"memory", "cat", "team-notes", "/plan.md"});
  EXPECT_EQ(r.out, "draft\n") << r;
  r = s.kiv({"memory", "versions", "team-notes", "--path", "/plan.md"});
  // Restoring does not cut the history back: it writes the old content as a new version, with an
  // entry of its own.
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex("v[0-9]+ +restore +/plan.md"))) << r;
}

TEST(SimFlows, ChatAnswersEachMessageAndLeavesTheSessionWaitingAtEndOfInput) {
  Session s;
  // A chat needs a session to join, and this run leaves one behind, with a turn that the chat must
  // not show again.
  auto r = s.kiv({"run", "weekly", "--agent", "digest", "--task", "summarise the week"});
  ASSERT_EQ(r.status, 0) << r;
  std::smatch m;
  const std::string run_out = plain(r.out);
  ASSERT_TRUE(std::regex_search(run_out, m, std::regex("Session (digest-[a-z0-9]+) created"))) << r;
  const std::string session = m[1];

  // The one line is the message, and the end of the data after it is what closes the chat.
  r = s.kiv({"chat", session}, RunOptions{.stdin_data = "what changed?\n"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string shown = plain(r.out);
  // Only the new turn is shown, not the run's.
  EXPECT_NE(shown.find("I looked into \"what changed?\"."), std::string::npos) << r;
  EXPECT_EQ(shown.find("I looked into \"summarise the week\"."), std::string::npos) << r;

  // The end of the input ends the chat, not the session: it waits, and the
  // next chat goes on with it.
  r = s.kiv({"get", "sessions"});
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex(session + " +digest +Idle"))) << r;
  r = s.kiv({"chat", session}, RunOptions{.stdin_data = "and now?\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("I looked into \"and now?\"."), std::string::npos) << r;
}

TEST(SimFlows, InteractiveExecRunsAShellOverTheWebSocket) {
  Session s;
  // The environment set for agents reaches the shell; its prompt says when
  // the shell is ready for input.
  ASSERT_EQ(s.kiv({"config", "set-env", "PS1", "sim-ready> "}).status, 0);
  // An interactive shell needs a terminal, so kiv is started on a pseudo-terminal and not on plain
  // pipes.
  KivProcess shell(s.home, {"exec", "-it", "digest"}, RunOptions{.pty = true});
  ASSERT_TRUE(shell.wait_for_output("sim-ready> "));
  // The terminal echoes what is typed, so the text waited for must not be in the input: "sum-42"
  // appears only once the shell has worked out the sum.
  shell.write_stdin("echo sum-$((40+2))\n");
  ASSERT_TRUE(shell.wait_for_output("sum-42"));
  // Ctrl-C reaches the command in the agent's terminal: the shell is back
  // long before the sleep would have ended.
  shell.write_stdin("sh -c 'echo started-$((2+3)); exec sleep 600'; echo slept\n");
  ASSERT_TRUE(shell.wait_for_output("started-5"));
  // Sent as a byte and not as a signal to kiv: it has to travel through the connection, and the
  // terminal in the agent turns it into an interrupt.
  shell.write_stdin("\x03");
  shell.write_stdin("echo back-$((1+1))\n");
  ASSERT_TRUE(shell.wait_for_output("back-2"));
  // The newline in front tells the output of the command from the echo of the typed line, in which
  // "slept" follows "echo ".
  EXPECT_EQ(shell.out().find("\nslept"), std::string::npos);
  shell.write_stdin("exit\n");
  const RunResult r = shell.wait();
  // A bare "exit" returns the status of the last command, here the successful echo.
  EXPECT_EQ(r.status, 0) << r;
}

TEST(SimFlows, EvalsPassOrFailAndTheAuditChainVerifies) {
  Session s;
  // With --wait the exit status carries the verdict, 0 for a pass and 1 for a failure, so a script
  // need not read the output.
  auto r = s.kiv({"eval", "run", "digest-smoke", "--wait"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("Pass  score 1.0"), std::string::npos) << r;
  r = s.kiv({"eval", "run", "digest-strict", "--wait"});
  EXPECT_EQ(r.status, 1) << r;
  // A failed run also names the case that failed.
  EXPECT_NE(plain(r.out).find("✗ names-the-release"), std::string::npos) << r;

  // Adds an entry of its own before the chain is checked, so the verification covers more than the
  // seeded history.
  ASSERT_EQ(s.kiv({"exec", "digest", "--", "true"}).status, 0);
  r = s.kiv({"audit", "digest", "--verify"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("Chain OK"), std::string::npos) << r;
  r = s.kiv({"audit", "digest"});
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex("EXEC +true"))) << r;
}

TEST(SimFlows, ASkillGoesUpFromAFolderAndComesBackAsAZip) {
  Session s;
  // One file lies at the top and one in a subfolder, so the upload and the archive both have to
  // keep relative paths.
  write_file(s.home.path() / "src/SKILL.md", "# lint\nRun the linter.\n");
  write_file(s.home.path() / "src/rules/style.txt", "no tabs\n");
  auto r = s.kiv({"create", "skill", "lint", "--from-dir", "src", "-d", "Lint rules"});
  ASSERT_EQ(r.status, 0) << r;
  r = s.kiv({"skill", "download", "lint", "--to-dir", "out"});
  ASSERT_EQ(r.status, 0) << r;
  // The download makes a folder named after the skill. The name of the source folder, "src", does
  // not come back.
  EXPECT_EQ(read_file(s.home.path() / "out/lint/SKILL.md"), "# lint\nRun the linter.\n");
  EXPECT_EQ(read_file(s.home.path() / "out/lint/rules/style.txt"), "no tabs\n");

  r = s.kiv({"get", "skill", "nope"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("skill 'nope' not found"), std::string::npos) << r;
}

TEST(SimFlows, LogsTellWhatHappenedInTheAgentAndFollowWhatHappensNext) {
  Session s;
  ASSERT_EQ(s.kiv({"exec", "digest", "--", "touch", "marker"}).status, 0);
  // --no-follow makes the command end after printing; without it, as further down, it stays and
  // waits for more.
  auto r = s.kiv({"logs", "digest", "--no-follow", "--tail", "1"});
  ASSERT_EQ(r.status, 0) << r;
  // A time stamp, the level and the command are expected on the last line, with some text before
  // it, as the pattern begins with a newline.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n[0-9T:Z-]+ INFO exec: touch marker\n$"))) << r;

  KivProcess follow(s.home, {"logs", "digest", "--tail", "1"});
  // Seeing the older line first shows that the follower is connected, so the next command is run
  // while it is listening.
  ASSERT_TRUE(follow.wait_for_output("exec: touch marker\n"));
  ASSERT_EQ(s.kiv({"exec", "digest", "--", "touch", "later"}).status, 0);
  ASSERT_TRUE(follow.wait_for_output("exec: touch later\n"));
  follow.send_signal(SIGINT);
  r = follow.wait();
  // Ending a followed log with Ctrl-C is the normal way out and gives 0, unlike `kiv scaling
  // --watch`, which gives 130.
  EXPECT_EQ(r.status, 0) << r;
}

TEST(SimFlows, TheRelayBridgesTheAgentToALocalBrowser) {
  Chromium chromium;
  // Comes before the session, so that a machine without a usable browser skips the test without
  // starting a simulator.
  if (chromium.port() == 0) GTEST_SKIP() << chromium.why_not();
  Session s;
  KivProcess relay(s.home, {"relay", "support-bot", "--token", s.sim.token, "--chrome-port",
                            std::to_string(chromium.port())});
  // The simulated agent opens a DevTools session through the bridge, asks the
  // browser for its version and closes the session again.
  ASSERT_TRUE(relay.wait_for_output("[-]", std::chrono::seconds(30)));
  relay.send_signal(SIGINT);
  const RunResult r = relay.wait();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("[+] session sim-"), std::string::npos) << r;

  const auto logs = s.kiv({"logs", "support-bot", "--no-follow", "--tail", "20"});
  // These lines are written on the agent's side, so finding the browser's name and version there
  // proves that the answer made the whole way back.
  EXPECT_TRUE(std::regex_search(logs.out, std::regex("relay: the browser is [A-Za-z]+/[0-9.]+"))) << logs;
  EXPECT_NE(logs.out.find("relay: CDP {\"id\":1,\"result\":{"), std::string::npos) << logs;
}

TEST(SimFlows, AuditTypeFilterMatchesWordsAsPartsOfTheTypeInAnyCase) {
  Session s;
  ASSERT_EQ(s.kiv({"exec", "digest", "--", "true"}).status, 0);
  // The demo's history of digest holds LLM_CALL, SERVICE_CALL and, after the exec above, EXEC.
  struct Case {
    std::string filter;
    std::vector<std::string> shown, hidden;
  };
  // "Call" is found in two types, whatever the case. The last filter has spaces around its word
  // and an empty word after the comma: it has to be trimmed, and the empty word dropped, because
  // it is a part of any type and would let LLM_CALL through.
  const std::vector<Case> cases = {
      {"llm_call", {"LLM_CALL"}, {"EXEC", "SERVICE_CALL"}},
      {"llm_call,exec", {"LLM_CALL", "EXEC"}, {"SERVICE_CALL"}},
      {"Call", {"LLM_CALL", "SERVICE_CALL"}, {"EXEC"}},
      {" exec , ", {"EXEC"}, {"LLM_CALL", "SERVICE_CALL"}},
  };
  for (const Case& c : cases) {
    const auto r = s.kiv({"audit", "digest", "--type", c.filter});
    ASSERT_EQ(r.status, 0) << c.filter << "\n" << r;
    const std::string shown = plain(r.out);
    for (const auto& t : c.shown) EXPECT_NE(shown.find(t), std::string::npos) << c.filter << " shows " << t << "\n" << r;
    for (const auto& t : c.hidden) EXPECT_EQ(shown.find(t), std::string::npos) << c.filter << " hides " << t << "\n" << r;
  }
  // A filter that matches nothing gets a message, so it cannot be mistaken for an output that was
  // lost.
  const auto r = s.kiv({"audit", "digest", "--type", "guard"});
  EXPECT_NE(plain(r.out).find("No audit entries found."), std::string::npos) << r;
}

TEST(SimFlows, ASessionHasALogOfItsOwnThatTellsTheSameTaskAsItsStream) {
  Session s;
  auto r = s.kiv({"run", "weekly", "--agent", "digest", "--task", "summarise the week"});
  ASSERT_EQ(r.status, 0) << r;
  std::smatch m;
  const std::string run_out = plain(r.out);
  ASSERT_TRUE(std::regex_search(run_out, m, std::regex("Session (digest-[a-z0-9]+) created"))) << r;
  const std::string session = m[1];

  // --session makes the name that follows "logs" a session and not an agent.
  r = s.kiv({"logs", session, "--session", "--no-follow", "--tail", "100"});
  ASSERT_EQ(r.status, 0) << r;
  // These pieces follow one task from its creation through the turn, a tool call and the answer to
  // the wait for the next message.
  for (const char* line : {"created, task: summarise the week", "turn started: summarise the week",
                                  "tool bash {\"command\":\"ls /workspace\"}",
                                  "answer: Let me look at the workspace first.", "idle, waiting for a message"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r;
  EXPECT_EQ(r.out.find("(no task)"), std::string::npos) << r;

  // Followed, it goes on with the next turn.
  KivProcess follow(s.home, {"logs", session, "--session", "--tail", "1"});
  // The last line of the finished turn. Once it is shown the follower is attached, and the chat
  // below can start a turn that it must report.
  ASSERT_TRUE(follow.wait_for_output("idle, waiting for a message\n"));
  ASSERT_EQ(s.kiv({"chat", session}, RunOptions{.stdin_data = "what changed?\n"}).status, 0);
  ASSERT_TRUE(follow.wait_for_output("turn started: what changed?"));
  follow.send_signal(SIGINT);
  EXPECT_EQ(follow.wait().status, 0);
}

TEST(SimFlows, PodsAndModelsAgreeBetweenListDetailAndAudit) {
  Session s;
  // The provider "nowhere" does not exist. The manifest is still accepted with status 0, and the
  // agent is stored but fails, which gives the loop an agent without a ready pod.
  write_file(s.home.path() / "broken.yaml",
             "apiVersion: kiv.dev/v1beta2\nkind: Agent\nmetadata: {name: orphan}\nspec:\n  type: service\n"
             "  models: [{name: m1, provider: nowhere}]\n");
  ASSERT_EQ(s.kiv({"apply", "-f", "broken.yaml"}).status, 0);
  for (const std::string agent : {"orphan", "support-bot"}) {
    const auto list = s.kiv({"get", "agents"});
    ASSERT_EQ(list.status, 0) << list;
    std::smatch row;
    const std::string table = plain(list.out);
    // The search stays within one row, as [^\n] cannot cross a line, and the lazy repeat takes the
    // first "n/m" after the name.
    ASSERT_TRUE(std::regex_search(table, row, std::regex("\n  " + agent + " [^\n]*? ([0-9]+/[0-9]+) "))) << list;
    const std::string pods = row[1];
    const auto detail = s.kiv({"get", "agent", agent});
    ASSERT_EQ(detail.status, 0) << detail;
    std::smatch m;
    const std::string shown = plain(detail.out);
    ASSERT_TRUE(std::regex_search(shown, m, std::regex("Pods +([0-9]+/[0-9]+)"))) << detail;
    // The autoscaler may move support-bot between the two calls; never
    // above what it wants.
    for (const std::string& shown_pods : {pods, m[1].str()}) {
      // Splits "0/1" into 0 and 1 and compares them as numbers: as text, "10" would sort before
      // "9".
      const auto slash = shown_pods.find('/');
      EXPECT_LE(std::stoi(shown_pods.substr(0, slash)), std::stoi(shown_pods.substr(slash + 1))) << agent << " " << shown_pods;
    }
    if (agent == "orphan") {
      // No autoscaler moves this agent, so here the list and the detail can be held to the same
      // exact figure.
      EXPECT_EQ(pods, "0/1") << "a Failed agent has no ready pod";
      EXPECT_EQ(m[1].str(), "0/1");
    }
  }
  // The model in the audit must be the one that the agent is set up with, and not a model shared
  // by all of the demo's agents.
  const auto r = s.kiv({"audit", "support-bot", "--type", "llm_call"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("claude-haiku-4"), std::string::npos) << r;
  EXPECT_EQ(r.out.find("claude-sonnet-4"), std::string::npos) << "support-bot runs on haiku\n" << r;
}

TEST(SimFlows, BackupsAreTheAdministratorsAndFindTheirPolicy) {
  Session s;
  // The session's token is good but bound to a namespace, so the refusal is about its rights and
  // not about the policy.
  auto r = s.kiv({"backup", "run", "nightly"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("needs an admin token"), std::string::npos) << r;

  s.home.login(s.sim.url, s.sim.admin_token, "*", "admin");
  // --name sets the name of the backup; "nightly" remains the policy that it is made from.
  r = s.kiv({"backup", "run", "nightly", "--name", "once"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(plain(r.out).find("✓ Backup/once created."), std::string::npos) << r;
  r = s.kiv({"backup", "run", "weekly"});
  EXPECT_EQ(r.status, 1) << r;
  // With the admin token the request gets as far as looking for the policy, and the error names
  // what is missing.
  EXPECT_NE(r.err.find("BackupPolicy 'weekly'"), std::string::npos) << r;
}

TEST(SimFlows, ManifestsAndKeysThatAPlatformRefusesAreRefusedWithTheField) {
  Session s;
  struct Case {
    std::string manifest, field;
  };
  // Each manifest breaks a rule of its own: an empty spec, no spec at all, an unknown type, and a
  // service without models. `field` is the text by which the error must point to the place.
  const std::vector<Case> cases = {
      {"kind: Agent\nmetadata: {name: a1}\nspec: {}\n", "spec:"},
      {"kind: ModelBinding\nmetadata: {name: b1}\n", "spec:"},
      {"kind: Agent\nmetadata: {name: a2}\nspec: {type: batch, models: [{name: m, provider: anthropic}]}\n",
       "spec.type: unknown agent type 'batch'"},
      {"kind: Agent\nmetadata: {name: a3}\nspec: {type: service, instructions: hi}\n", "spec.models:"},
  };
  for (const Case& c : cases) {
    // The version line is put in front here, so the cases hold only what matters and none is
    // refused for lacking it.
    write_file(s.home.path() / "m.yaml", "apiVersion: kiv.dev/v1beta2\n" + c.manifest);
    const auto r = s.kiv({"apply", "-f", "m.yaml"});
    EXPECT_EQ(r.status, 1) << c.manifest << r;
    EXPECT_NE(r.err.find(c.field), std::string::npos) << c.manifest << r;
  }
  auto r = s.kiv({"get", "agents"});
  // A refused manifest must leave nothing behind. The spaces around the name keep "a1" from
  // matching inside a longer word.
  for (const char* name : {"a1", "a2", "a3"}) EXPECT_EQ(plain(r.out).find(std::string(" ") + name + " "), std::string::npos) << r;

  r = s.kiv({"access-key", "create", "--name", "k1", "--provider", "nope"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("providers: Provider 'nope' not found"), std::string::npos) << r;
  // The same command with names that exist passes, so the refusal above was about the unknown
  // provider alone.
  r = s.kiv({"access-key", "create", "--name", "k2", "--model-provider", "anthropic", "--provider", "github"});
  EXPECT_EQ(r.status, 0) << r;
}

// ---- kept state

TEST(SimFlows, AKeptStateComesBackWithItsTokensPortAndContent) {
  KivHome home;
  // Lies in the home folder, which outlives both simulators, so the second one finds what the
  // first has left.
  const fs::path state = home.path() / "state";
  // Declared outside the block because the first simulator is gone by the time these are compared.
  std::string url, token, admin, session;
  {
    // These arguments replace the default ones, so "--port 0" is not passed: a port chosen anew
    // would break the saved context. The end of the block stops this simulator and waits for it,
    // which frees the folder for the next one.
    Sim sim({"--state", state.string()});
    url = sim.url;
    token = sim.token;
    admin = sim.admin_token;
    home.login(sim.url, sim.token, "demo", "sim");
    ASSERT_EQ(run_kiv(home, {"create", "secret", "gh", "--from-literal", "token=abc"}).status, 0);
    write_file(home.path() / "notes.txt", "kept\n");
    ASSERT_EQ(run_kiv(home, {"upload", "notes.txt"}).status, 0);
    auto r = run_kiv(home, {"run", "weekly", "--agent", "digest", "--task", "summarise the week"});
    ASSERT_EQ(r.status, 0) << r;
    std::smatch m;
    const std::string run_out = plain(r.out);
    ASSERT_TRUE(std::regex_search(run_out, m, std::regex("Session (digest-[a-z0-9]+) created"))) << r;
    session = m[1];

    // One state, one simulator.
    const RunResult second = run_process(KIV_SIM_BINARY, {"--state", state.string()});
    EXPECT_EQ(second.status, 1) << second;
    EXPECT_NE(second.err.find("another kiv-sim is using the state folder"), std::string::npos) << second;
  }
  // Mode 0700: the folder is the owner's alone. The mask leaves out the special bits, such as
  // set-group-ID, that are not part of this check.
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);

  Sim again({"--state", state.string()});
  // The same address, port included, is what lets the login saved in `home` go on working without
  // a new one.
  EXPECT_EQ(again.url, url);
  EXPECT_EQ(again.token, token);
  EXPECT_EQ(again.admin_token, admin);
  // The context saved in the first run works unchanged.
  auto r = run_kiv(home, {"get", "secrets"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex("\ngh +token"))) << r;
  ASSERT_EQ(run_kiv(home, {"download", "notes", "back.txt"}).status, 0);
  EXPECT_EQ(read_file(home.path() / "back.txt"), "kept\n");
  r = run_kiv(home, {"get", "sessions"});
  EXPECT_TRUE(std::regex_search(plain(r.out), std::regex(session + " +digest +Idle +[0-9]+ +summarise the week"))) << r;
  r = run_kiv(home, {"audit", "digest", "--verify"});
  EXPECT_EQ(r.status, 0) << "the chain's key is kept too\n" << r;
  // The seed is not applied twice.
  r = run_kiv(home, {"get", "agents"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string table = plain(r.out);
  // The first and the last position are equal only when the row is not repeated; a second seeding
  // would add another "digest".
  EXPECT_EQ(table.find("\n  digest "), table.rfind("\n  digest ")) << r;
}

// ---- limits of the server

unsigned short port_of(const std::string& url) { return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1))); }

// Opens a connection to this machine only and returns its descriptor, which the caller must close,
// or -1. SOCK_CLOEXEC keeps the connection from being inherited by the kiv processes that a test
// starts while it is open.
int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends `head`, then up to `body_bytes` of filler while the server reads,
// then reads the answer's status line (empty when none comes).
std::string status_after(unsigned short port, const std::string& head, std::size_t body_bytes) {
  // When no connection can be made the result is empty, which matches no status line and so fails
  // the caller's comparison.
  const int fd = connect_to(port);
  if (fd < 0) return {};
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string filler(64 * 1024, 'x');
  // Goes in blocks of 64 kB, so 1 MB is 16 rounds. MSG_DONTWAIT makes a full buffer an error
  // instead of a wait, so the amount is an upper bound. MSG_NOSIGNAL does the same for a closed
  // connection, which would otherwise kill the test with SIGPIPE.
  for (std::size_t sent = 0; sent < body_bytes; sent += filler.size())
    if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;  // the server stopped reading
  std::string answer;
  char buf[4096];
  // A server that never answers costs 20 seconds and then gives an empty result; without this
  // limit the read would block for good.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (;;) {
    // Zero is the end of the connection, and a negative value an error or the time limit. Either
    // way, what has arrived so far is used.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find("\r\n") != std::string::npos) break;
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// A figure of /proc/PID/status, in its unit (kB for sizes).
long proc_status(pid_t pid, const std::string& key) {
  // When the process is gone the file cannot be opened, the loop does not run and the result is
  // -1. In a line such as "Threads:" followed by a tab and "5", stol skips the blank and stops at
  // the first character that is no digit.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST(SimFlows, ABodyIsReadOnlyForAGoodTokenAndWithinItsRoutesLimit) {
  Session s;
  const unsigned short port = port_of(s.sim.url);
  // VmHWM is the peak of the resident memory and does not fall when memory is freed, so even a
  // short peak shows in the difference. It has to be read before the first request.
  const long before = proc_status(s.sim.pid(), "VmHWM");
  // 1.5 GB announced, 32 MB sent: refused on the head, the body never held.
  const std::string unauthenticated =
      "POST /files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 1500000000\r\n\r\n";
  EXPECT_EQ(status_after(port, unauthenticated, 32 << 20), "HTTP/1.1 401 Unauthorized");
  const std::string json_too_large = "POST /agents/digest/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                     s.sim.token + "\r\nContent-Length: 100000000\r\n\r\n";
  // The token is good this time, so it is the announced 100 MB that is refused, by the limit of
  // this route.
  EXPECT_EQ(status_after(port, json_too_large, 1 << 20), "HTTP/1.1 413 Payload Too Large");
  // There is no token here and the answer is still 404, so an unknown path is settled before the
  // token is looked at.
  EXPECT_EQ(status_after(port, "GET /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 900000000\r\n\r\n", 1 << 20),
            "HTTP/1.1 404 Not Found");

  // An upload goes to disk as it arrives: the peak memory grows by far less
  // than the file.
  constexpr std::size_t SIZE = 64u << 20;
  {
    // The inner block closes the file, which writes out what is still buffered before the upload
    // reads it.
    std::ofstream big(s.home.path() / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < SIZE / block.size(); ++i) {
      // Gives each of the 64 blocks another first byte, so a block that is lost, repeated or out
      // of order shows in the comparison at the end.
      block[0] = static_cast<char>(i);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto r = s.kiv({"upload", "big.bin"}, RunOptions{.timeout = std::chrono::seconds(90)});
  ASSERT_EQ(r.status, 0) << r;
  const long after = proc_status(s.sim.pid(), "VmHWM");
  // 64 MB is 65536 kB, and a quarter of it 16384 kB. Holding the file in memory would go well
  // beyond that, and the refused bodies above count towards the same limit.
  EXPECT_LT(after - before, static_cast<long>(SIZE / 1024 / 4)) << "peak grew by " << (after - before) << " kB";
  r = s.kiv({"download", "big", "back.bin"}, RunOptions{.timeout = std::chrono::seconds(90)});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(fs::file_size(s.home.path() / "back.bin"), SIZE);
  EXPECT_EQ(read_file(s.home.path() / "back.bin"), read_file(s.home.path() / "big.bin"));
}

// The simulator is started through a shell that lowers the limit on open files to 64. In the
// script "$0" is the simulator's path, passed as the argument after it, and exec replaces the
// shell, so pid() and SIGTERM still refer to the simulator itself.
TEST(SimFlows, IdleConnectionsNeitherMultiplyThreadsNorKeepARequestWaiting) {
  // Few descriptors, many more idle clients than the simulator can hold.
  Sim sim({"-c", "ulimit -n 64 && exec \"$0\" --port 0", KIV_SIM_BINARY}, "/bin/sh");
  KivHome home;
  home.login(sim.url, sim.token, "demo", "sim");
  const unsigned short port = port_of(sim.url);
  std::vector<int> idle;
  // A connection that fails is left out, so `idle` holds only open descriptors. The odd turns, up
  // to 150 clients, stop in the middle of a header and leave the server waiting for the rest.
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) idle.push_back(fd);
    // Half of them begin a request and never end it.
    if (fd >= 0 && i % 2) ::send(fd, "GET /agents HTTP/1.1\r\nHo", 25, MSG_NOSIGNAL);
  }
  // The idle clients are still connected, so each round has to be served in spite of them; three
  // rounds show that the first was not luck.
  for (int round = 0; round < 3; ++round) {
    const auto r = run_kiv(home, {"get", "agents"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("support-bot"), std::string::npos) << r;
  }
  // With up to 300 clients connected, one thread for each would go far beyond this.
  EXPECT_LT(proc_status(sim.pid(), "Threads"), 64);
  // Closed only now, since the checks above need the connections to stay open.
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace kivtest
