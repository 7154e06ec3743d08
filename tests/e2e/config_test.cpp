// `kiv config`: local settings in ~/.kiv/config.json, and the environment
// that the platform gives every new agent.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/expected_text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

using namespace expected;

// The whole test runs on one home that starts without a config file, so the order counts: the
// first set creates the file, and the mode check and every case in the table read what that set
// left behind.
TEST(ConfigLocal, SetGetAndListWithoutLoginOrFile) {
  KivHome home;
  auto r = run_kiv(home, {"config", "set", "editor", "vim"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(GREEN, "✓") + " Set " + c(BOLD, "editor") + " = vim\n");
  // The file is made with the default keys first, written as the contexts are.
  EXPECT_EQ(home.config_text(), "{\n  \"version\": 1,\n  \"contexts\": {},\n  \"currentContext\": null,\n"
                                "  \"editor\": \"vim\"\n}");
  // st_mode also holds the file type, so the mask 0777 keeps just the permission bits. 0600 lets
  // the owner read and write and gives nobody else access.
  struct stat st {};
  ASSERT_EQ(::stat(home.config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A null currentContext, the absent key pager and a get without a key all give "Not set." with
  // status 0. In the listing the null is printed as such, while version and contexts are left out,
  // although a get of version answers.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"config", "get", "editor"}, "vim\n"},
      {{"config", "get", "pager"}, "Not set.\n"},
      {{"config", "get"}, "Not set.\n"},
      {{"config", "get", "version"}, "1\n"},
      {{"config", "get", "currentContext"}, "Not set.\n"},
      {{"config", "list"}, "  currentContext = null\n  editor = vim\n"},
  };
  for (const auto& t : cases) {
    r = run_kiv(home, t.args);
    EXPECT_EQ(r.status, 0) << r;
    // On a failure the last argument labels the case: the key, or the subcommand where no key is
    // given.
    EXPECT_EQ(r.out, t.out) << t.args.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST(ConfigLocal, AnExistingKeyKeepsItsPlaceAndTokensAreNeverShown) {
  FakePlatform platform;
  KivHome home;
  // This login sends nothing to the platform; otherwise the check for no requests at the end would
  // fail.
  home.login(platform, "secret-token", "team-a", "work");
  ASSERT_EQ(run_kiv(home, {"config", "set", "editor", "vim"}).status, 0);
  ASSERT_EQ(run_kiv(home, {"config", "set", "pager", "less"}).status, 0);
  // Setting editor a second time must change the value where it stands. Removing and appending it
  // would put editor after pager. The value holds a space but is one argument, so it is stored
  // whole.
  auto r = run_kiv(home, {"config", "set", "editor", "emacs -nw"});
  ASSERT_EQ(r.status, 0) << r;
  std::vector<std::string> keys;
  const Json config = home.config();
  // begin() and end() must come from the same object, hence the local copy. The expected order is
  // not alphabetical, so the test also relies on Json keeping keys as they stand in the file.
  for (auto it = config.begin(); it != config.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "contexts", "currentContext", "editor", "pager"}));
  EXPECT_EQ(config["contexts"]["work"]["token"], "secret-token");  // the login survives

  r = run_kiv(home, {"config", "list"});
  EXPECT_EQ(r.out, "  currentContext = work\n  editor = emacs -nw\n  pager = less\n");
  // Printing this key would print secret-token along with the rest of the object, so the command
  // fails and standard output must stay empty.
  r = run_kiv(home, {"config", "get", "contexts"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c(RED, "Error: the contexts hold the stored tokens and are not shown; use: kiv context list") + "\n");
  EXPECT_TRUE(platform.requests().empty());
}

TEST(ConfigLocal, MissingArgumentsAndReservedKeysChangeNothing) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  const std::string before = home.config_text();
  // Each row holds the arguments, the exit status and the expected message. An empty string counts
  // as a missing key or value. Status 1 goes with the usage lines and the reserved keys; status 2
  // with an unknown or absent subcommand and with ../tokens, a name that would otherwise end up in
  // the path of the DELETE request.
  expect_refused(home, {
      {{"config", "set"}, 1, "Usage: kiv config set <key> <value>\n"},
      {{"config", "set", "editor"}, 1, "Usage: kiv config set <key> <value>\n"},
      {{"config", "set", "", "vim"}, 1, "Usage: kiv config set <key> <value>\n"},
      {{"config", "set", "contexts", "x"}, 1,
       c(RED, "Error: 'contexts' is kept by kiv itself; use kiv login, logout or context to change it.") + "\n"},
      {{"config", "set", "currentContext", "other"}, 1,
       c(RED, "Error: 'currentContext' is kept by kiv itself; use kiv login, logout or context to change it.") + "\n"},
      {{"config", "set", "version", "2"}, 1,
       c(RED, "Error: 'version' is kept by kiv itself; use kiv login, logout or context to change it.") + "\n"},
      {{"config", "set-env"}, 1, "Usage: kiv config set-env <KEY> <VALUE>\n"},
      {{"config", "set-env", "GIT_AUTHOR_NAME"}, 1, "Usage: kiv config set-env <KEY> <VALUE>\n"},
      {{"config", "set-env", "GIT_AUTHOR_NAME", ""}, 1, "Usage: kiv config set-env <KEY> <VALUE>\n"},
      {{"config", "unset-env"}, 1, "Usage: kiv config unset-env <KEY>\n"},
      {{"config", "unset-env", ""}, 1, "Usage: kiv config unset-env <KEY>\n"},
      {{"config", "unset-env", "../tokens"}, 2, ""},
      {{"config", "frobnicate"}, 2, ""},
      {{"config"}, 2, ""},
  });
  // Comparing the text, not the parsed values, also catches a rewrite that merely changes the
  // layout or the order of keys.
  EXPECT_EQ(home.config_text(), before);
  EXPECT_TRUE(platform.requests().empty());
}

TEST(ConfigEnv, SetUnsetAndListOnThePlatform) {
  FakePlatform platform;
  KivHome home;
  home.login(platform, "tok", "team-a");
  platform.json("PUT", "/config/env", {{"ok", true}});
  platform.json("DELETE", "/config/env/GIT_AUTHOR_EMAIL", {{"ok", true}});
  // ZED comes first here but last in the expected output, so the command has to sort the variables
  // by name itself.
  platform.json("GET", "/config/env", {{"env", {{"ZED", "z"}, {"GIT_AUTHOR_NAME", "A B"}, {"EDITOR", "vim"}}}});
  const std::string before = home.config_text();

  auto r = run_kiv(home, {"config", "set-env", "GIT_AUTHOR_NAME", "A B"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(GREEN, "✓") + " " + c(BOLD, "GIT_AUTHOR_NAME") + " = A B  (injected into all new agent pods)\n");
  r = run_kiv(home, {"config", "unset-env", "GIT_AUTHOR_EMAIL"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(GREEN, "✓") + " Removed " + c(BOLD, "GIT_AUTHOR_EMAIL") + "\n");
  r = run_kiv(home, {"config", "list-env"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, c(BOLD, "User env vars") + " " + c(DIM, "(injected into all new agent pods)") + "\n" + "  " +
                       c(WHITE, "EDITOR") + " = vim\n" + "  " + c(WHITE, "GIT_AUTHOR_NAME") + " = A B\n" + "  " +
                       c(WHITE, "ZED") + " = z\n");

  const auto reqs = platform.requests();
  // The three runs above send one request each, in that order. A fatal check is needed because the
  // lines below index up to reqs[2].
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/config/env");
  // A set sends just the one pair, not the whole map; an unset names its key in the path and has
  // an empty body.
  EXPECT_EQ(reqs[0].body, R"({"GIT_AUTHOR_NAME":"A B"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].target, "/config/env");  // the platform keeps one map per user: no namespace
  for (const auto& q : reqs) EXPECT_EQ(q.header("Authorization"), "Bearer tok");
  EXPECT_EQ(home.config_text(), before);  // nothing local changes

  // This answer replaces the earlier one for the same route. It has no "env" member at all, which
  // must read as no variables, not as an error.
  platform.json("GET", "/config/env", Json::object());
  r = run_kiv(home, {"config", "list-env"});
  EXPECT_EQ(r.out, c(DIM, "No user env vars set. Use: kiv config set-env KEY VALUE") + "\n");
}

TEST(ConfigEnv, NeedsALoginAndReportsTheRefusal) {
  FakePlatform platform;
  KivHome home;
  // Nothing is stored yet, so the command has no address or token to use and must fail with a
  // hint.
  auto r = run_kiv(home, {"config", "list-env"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Not logged in.") + " Run: " + c(BOLD, "kiv login <url>") + "\n");

  home.login(platform);
  // The client passes 1BAD on and leaves the verdict to the platform, whose own text is then
  // printed after "Error: " with nothing on standard output.
  platform.error("PUT", "/config/env", 400, Json("invalid variable name"));
  r = run_kiv(home, {"config", "set-env", "1BAD", "x"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, c(RED, "Error: invalid variable name") + "\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kivtest
