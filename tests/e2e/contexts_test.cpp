// login, logout and context against the fake platform, checking what is
// printed, what is stored and what was sent.
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// Builds the platform's answer to a token check. The namespace matters beyond the printed line,
// because login derives the default context name from it: on this host "team-a" gives team-a@0 and
// "*" gives admin@0.
Json whoami(const std::string& ns = "team-a", const std::string& token = "ci-bot") {
  return {{"namespace", ns}, {"tokenName", token}, {"description", "CI token"}};
}

// Leaves out the scheme on purpose, so that a test can see login add it.
std::string host_port(const FakePlatform& p) { return "127.0.0.1:" + std::to_string(p.port()); }

TEST(Login, ChecksTokenStoresContextAndPrintsSummary) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", whoami());
  KivHome home;
  const auto r = run_kiv(home, {"login", host_port(platform) + "/", "--token", "s3cret"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string url = "http://" + host_port(platform);
  EXPECT_EQ(r.out, "\n" + TICK + " Logged in to " + BOLD + url + RESET + "\n" + "  Token:     ci-bot  " + DIM +
                       "CI token" + RESET + "\n" + "  Namespace: team-a\n" + "  Context:   " + BOLD + "team-a@0" +
                       RESET + "\n\n");
  EXPECT_EQ(r.err, "");

  const auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/auth/whoami");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, "");

  // The exact text fixes the key order, the indent of two spaces and the absence of a newline at
  // the end.
  EXPECT_EQ(home.config_text(),
            "{\n  \"version\": 1,\n  \"contexts\": {\n    \"team-a@0\": {\n      \"url\": \"" + url +
                "\",\n      \"token\": \"s3cret\",\n      \"namespace\": \"team-a\"\n    }\n  },\n"
                "  \"currentContext\": \"team-a@0\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(home.config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder is checked as well as the file: 0700 keeps other users from even listing it.
  ASSERT_EQ(::stat(home.config_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Login, AdminTokenAndNamedContextAndReplacementKeepsOrder) {
  FakePlatform platform;
  // The namespace "*" marks an admin token, which changes both the printed namespace and the
  // derived context name.
  platform.json("GET", "/auth/whoami", whoami("*", "root"));
  KivHome home;
  auto r = run_kiv(home, {"login", platform.url(), "--token", "one"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("  Namespace: all namespaces (admin)\n"), std::string::npos) << r;
  EXPECT_NE(r.out.find("  Context:   " + BOLD + "admin@0" + RESET), std::string::npos) << r;

  r = run_kiv(home, {"login", platform.url(), "--token", "two", "--context", "prod"});
  ASSERT_EQ(r.status, 0) << r;
  // The new token must replace the old one in place: appending would give prod, admin@0. It also
  // makes admin@0 current again after the login to prod.
  r = run_kiv(home, {"login", platform.url(), "--token", "three"});  // same derived name again
  ASSERT_EQ(r.status, 0) << r;
  const auto config = home.config();
  std::vector<std::string> names;
  for (auto it = config["contexts"].begin(); it != config["contexts"].end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"admin@0", "prod"}));
  EXPECT_EQ(config["contexts"]["admin@0"]["token"], "three");
  EXPECT_EQ(config["currentContext"], "admin@0");
}

TEST(Login, KeepsOtherSettingsInTheFile) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", whoami());
  KivHome home;
  // editor stands between kiv's own keys, so a login that wrote those first and the rest after
  // them would move it and fail the check of the second key.
  home.write_config({{"version", 1}, {"editor", "vim"}, {"contexts", Json::object()}, {"currentContext", nullptr}});
  ASSERT_EQ(run_kiv(home, {"login", platform.url(), "--token", "t"}).status, 0);
  const auto config = home.config();
  EXPECT_EQ(config["editor"], "vim");
  EXPECT_EQ(config.begin().key(), "version");
  EXPECT_EQ(std::next(config.begin()).key(), "editor");
}

TEST(Login, TokenFromStandardInputWhenNoTerminal) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", whoami());
  KivHome home;
  // The newline that ends the piped line must not become part of the token; the exact header
  // comparison below would show it.
  const auto r = run_kiv(home, {"login", platform.url()}, {.stdin_data = "piped-token\n"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(platform.requests()[0].header("Authorization"), "Bearer piped-token");
  EXPECT_EQ(r.out.find("piped-token"), std::string::npos);
}

TEST(Login, HiddenPromptOnATerminalDoesNotEchoTheToken) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", whoami());
  KivHome home;
  KivProcess p(home, {"login", platform.url()}, {.pty = true});
  // Wait for the prompt before typing: until the program has turned echo off, the terminal itself
  // would copy the input into the output and the test would fail by chance.
  ASSERT_TRUE(p.wait_for_output("Enter Kiv token: "));
  p.write_stdin("typed-secret\n");
  const auto r = p.wait();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.find("typed-secret"), std::string::npos) << r;
  EXPECT_EQ(platform.requests()[0].header("Authorization"), "Bearer typed-secret");
}

TEST(Login, EndOfInputOrCtrlCAtThePromptAborts) {
  FakePlatform platform;
  KivHome home;
  auto r = run_kiv(home, {"login", platform.url()});  // empty stdin: end of input at once
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "\nAborted.\n");

  // The second half needs a live process, because the signal has to arrive while the prompt is
  // waiting. The expected status 1 means that kiv handles SIGINT and exits by itself instead of
  // being killed by it.
  KivProcess p(home, {"login", platform.url()}, {.pty = true});
  ASSERT_TRUE(p.wait_for_output("Enter Kiv token: "));
  p.send_signal(SIGINT);
  r = p.wait();
  EXPECT_EQ(r.status, 1) << r;
  // A terminal turns each newline into CR LF, so the CRs are removed first. The output also holds
  // the prompt, hence a search and not an equality.
  EXPECT_NE(without_cr(r.out).find("\nAborted.\n"), std::string::npos) << r;
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_FALSE(home.has_config());
}

TEST(Login, RejectedOrIncompleteWhoamiStoresNothing) {
  FakePlatform platform;
  KivHome home;
  platform.error("GET", "/auth/whoami", 401, Json("Invalid token"));
  auto r = run_kiv(home, {"login", platform.url(), "--token", "bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, RED + "Error: Invalid token" + RESET + "\n");
  EXPECT_EQ(r.out, "");

  // This replaces the 401 answer: now the platform accepts the token, but the reply lacks a field.
  // The error must name that field, and the final check for no config covers both attempts.
  platform.json("GET", "/auth/whoami", {{"namespace", "team-a"}});  // no tokenName
  r = run_kiv(home, {"login", platform.url(), "--token", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r;
  EXPECT_NE(r.err.find("tokenName"), std::string::npos) << r;
  EXPECT_FALSE(home.has_config());
}

TEST(Config, UnreadableFileIsReportedAndNeverOverwritten) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", whoami());
  KivHome home;
  // A new home has no config folder, and std::ofstream does not create folders.
  std::filesystem::create_directories(home.config_path().parent_path());
  // The first text is not JSON at all; the second is valid JSON, but an array where an object is
  // needed.
  for (const std::string bad : {"{not json", "[1, 2]"}) {
    {
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // kiv starts.
      std::ofstream(home.config_path()) << bad;
    }
    // The empty list at the end runs kiv without arguments. The whoami route above would accept
    // the login, so its failure can only come from the file.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"login", platform.url(), "--token", "t"}, {"context", "list"}, {"logout"}, {}}) {
      const auto r = run_kiv(home, args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_NE(r.err.find(RED + "Error: "), std::string::npos) << r;
      EXPECT_NE(r.err.find(home.config_path().string()), std::string::npos) << r;
      EXPECT_EQ(home.config_text(), bad);
    }
  }
}

// Gives each test its own home with three stored contexts and no platform behind them. The active
// one, prod, stands in the middle, so that falling back to the first remaining context (dev) can
// be told from moving on to the next (stage).
class Contexts : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write_config({{"version", 1},
                       {"contexts",
                        {{"dev", {{"url", "https://dev.example.com"}, {"token", "a"}, {"namespace", "team-a"}}},
                         {"prod", {{"url", "https://prod.example.com"}, {"token", "b"}, {"namespace", "*"}}},
                         {"stage", {{"url", "https://stage.example.com"}, {"token", "c"}, {"namespace", "s"}}}}},
                       {"currentContext", "prod"}});
  }
  KivHome home;
};

TEST_F(Contexts, ListMarksTheActiveOneAndPadsColumns) {
  const auto r = run_kiv(home, {"context", "list"});
  ASSERT_EQ(r.status, 0) << r;
  // Builds one expected row: the name is padded to 20 columns inside the bold part, the URL to 40.
  // For dev that is 20 - 3 = 17 spaces, and for its URL of 23 characters also 17. Longer values
  // must not be passed, since the unsigned subtraction would wrap.
  auto line = [&](bool active, const std::string& name, const std::string& url, const std::string& ns) {
    return std::string("  ") + (active ? GREEN + "*" + RESET : " ") + " " + BOLD + name +
           std::string(20 - name.size(), ' ') + RESET + " " + url + std::string(40 - url.size(), ' ') + " " + DIM + ns +
           RESET + "\n";
  };
  EXPECT_EQ(r.out, "\n  " + AMBER + BOLD + "Contexts" + RESET + "\n\n" +
                       line(false, "dev", "https://dev.example.com", "team-a") +
                       line(true, "prod", "https://prod.example.com", "admin (*)") +
                       line(false, "stage", "https://stage.example.com", "s") + "\n");
}

TEST_F(Contexts, UseSwitchesAndReportsNamespace) {
  const auto r = run_kiv(home, {"context", "use", "dev"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Switched to context '" + BOLD + "dev" + RESET + "' (namespace: team-a)\n");
  EXPECT_EQ(home.config()["currentContext"], "dev");
}

TEST_F(Contexts, UseOrDeleteWithoutOrWithUnknownName) {
  const std::string before = home.config_text();
  // Without a name both actions print their usage line; with an unknown one they print an error.
  // The text comparison after the loop covers all four runs.
  for (const std::string action : {"use", "delete"}) {
    auto r = run_kiv(home, {"context", action});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: kiv context " + action + " <name>\n");
    r = run_kiv(home, {"context", action, "nope"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, RED + "Error: context 'nope' not found." + RESET + "\n");
  }
  EXPECT_EQ(home.config_text(), before);
}

TEST_F(Contexts, DeleteActiveSwitchesToFirstRemainingThenNone) {
  auto r = run_kiv(home, {"context", "delete", "prod"});
  ASSERT_EQ(r.status, 0) << r;
  // The note about the switch comes before the line that confirms the deletion.
  EXPECT_EQ(r.out, AMBER + "Note:" + RESET + " Active context removed; switched to '" + BOLD + "dev" + RESET + "'\n" +
                       TICK + " Deleted context '" + BOLD + "prod" + RESET + "'\n");
  EXPECT_EQ(home.config()["currentContext"], "dev");
  // Removes an inactive context so that dev, active by now, is the last one left.
  run_kiv(home, {"context", "delete", "stage"});
  r = run_kiv(home, {"context", "delete", "dev"});
  EXPECT_EQ(r.out, AMBER + "Note:" + RESET + " Active context removed; no contexts remaining\n" + TICK +
                       " Deleted context '" + BOLD + "dev" + RESET + "'\n");
  // With nothing left the key stays in the file as null, and the listing then reads the same as
  // with no file at all.
  EXPECT_TRUE(home.config()["currentContext"].is_null());
  r = run_kiv(home, {"context", "list"});
  EXPECT_EQ(r.out, "No contexts configured. Run: kiv login <url>\n");
}

TEST_F(Contexts, LogoutActiveMakesFirstRemainingActive) {
  // Without --context, logout takes the active context.
  const auto r = run_kiv(home, {"logout"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Logged out from context 'prod'\n  Active context is now: " + BOLD + "dev" + RESET + "\n");
  EXPECT_EQ(home.config()["currentContext"], "dev");
  EXPECT_FALSE(home.config()["contexts"].contains("prod"));
}

TEST_F(Contexts, LogoutOfAnotherContextKeepsTheActiveOne) {
  const auto r = run_kiv(home, {"logout", "--context", "stage"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, TICK + " Logged out from context 'stage'\n  Active context is now: " + BOLD + "prod" + RESET + "\n");
  EXPECT_EQ(home.config()["currentContext"], "prod");
}

TEST(Logout, WithoutLoginSaysSoAndChangesNothing) {
  KivHome home;
  auto r = run_kiv(home, {"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Not logged in.\n");
  EXPECT_FALSE(home.has_config());
  // This stores a context named test, so the next logout has a login to leave alone.
  home.login("https://x.example.com");
  // Unlike context use and delete, logout does not treat an unknown name as an error; it gives the
  // same answer as without a login.
  r = run_kiv(home, {"logout", "--context", "missing"});
  EXPECT_EQ(r.out, "Not logged in.\n");
  EXPECT_EQ(home.config()["currentContext"], "test");
}

TEST(ContextList, WithNoFileWritesNothing) {
  KivHome home;
  const auto r = run_kiv(home, {"context", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No contexts configured. Run: kiv login <url>\n");
  // A command that only reads must not create the file, whereas config set does.
  EXPECT_FALSE(home.has_config());
}

}  // namespace
}  // namespace kivtest
