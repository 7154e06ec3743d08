// A hostile platform, a prompt-injected agent and a careless script against
// the built binary: nothing they send may drive the user's terminal, crash
// the client, use up its memory, or be reported as success when it failed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Terminal controls an attacker would plant: OSC 52 (clipboard), OSC 8
// (hyperlink), clear screen, a raw CSI byte, C1 controls in UTF-8, and the
// bidirectional overrides and isolates.
const std::string ATTACK =
    "\x1b]52;c;cm0gLXJmIH4=\x07\x1b]8;;https://evil.example\x1b\\link\x1b]8;;\x1b\\\x1b[2J"
    "\xc2\x9b" "31m\xc2\x85\xe2\x80\xae\xe2\x81\xa6"
    "tail";
// A raw CSI byte, which is not UTF-8 and so cannot travel in JSON text.
const std::string RAW_CSI = "\x9b" "31mred";

// What may remain of the client's own styling: SGR sequences ("ESC [ digits ; m").
std::string without_styles(const std::string& s) {
  // Complete SGR sequences are left out and the rest is copied, including an ESC that starts
  // something else, so that inert() still finds it: ESC[31mError becomes Error, while ESC[2J stays
  // whole because it ends in J and not in m.
  std::string o;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    o += s[i];
  }
  return o;
}

// Text that can reach a terminal without driving it: no ESC left after the
// client's own colours, no C0 control but line breaks and tabs, no C1
// control, no bidi override, valid UTF-8.
::testing::AssertionResult inert(const std::string& shown) {
  const std::string t = without_styles(shown);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == 0x1b || c == 0x7f || (c < 0x20 && c != '\n' && c != '\t' && c != '\r')) {
      return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i << " in: " << ::testing::PrintToString(t);
    }
    if (c >= 0x80) {
      // Sequence length by lead byte. 0x80 to 0xC1 give 0, as such a byte is a stray continuation
      // or starts an overlong form; that is how a raw 0x9b is refused. A sequence that would run
      // past the end is refused as well.
      const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (n == 0 || i + n > t.size()) return ::testing::AssertionFailure() << "invalid UTF-8 at " << i;
      const std::string seq = t.substr(i, n);
      // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 9B, the CSI control, fails here, while
      // C2 A0, a no-break space, passes.
      if (seq[0] == '\xc2' && static_cast<unsigned char>(seq[1]) <= 0x9f) {
        return ::testing::AssertionFailure() << "C1 control at " << i;
      }
      if (seq == "\xe2\x80\xaa" || seq == "\xe2\x80\xab" || seq == "\xe2\x80\xac" || seq == "\xe2\x80\xad" ||
          seq == "\xe2\x80\xae" || seq == "\xe2\x81\xa6" || seq == "\xe2\x81\xa7" || seq == "\xe2\x81\xa8" ||
          seq == "\xe2\x81\xa9") {
        return ::testing::AssertionFailure() << "bidi control at " << i;
      }
      // The loop's ++i adds the last step: a three-byte sequence moves i by 2 here and by 1 there.
      i += n - 1;
    }
  }
  return ::testing::AssertionSuccess();
}

// Balanced, so it is valid JSON and only its depth can be the ground for refusing it: nested(2) is
// [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Hostile, AnInjectedAgentCannotDriveTheTerminalDuringARun) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s\x1b[2J"}});
  // The route matches only if the client percent-encodes the session name it was given: ESC
  // becomes %1B and [ becomes %5B. The second piece is put together by hand, since its raw byte
  // has no place in text made by the JSON builder.
  platform.sse("/agents/s%1B%5B2J/stream",
               {
                   sse_data({{"type", "agent.message"}, {"partial", true}, {"content", "hello " + ATTACK + "\n"}}),
                   {"data: {\"type\": \"agent.message\", \"partial\": true, \"content\": \"" + RAW_CSI + "\"}\n\n"},
                   sse_data({{"type", "agent.tool_use"}, {"name", "sh" + ATTACK}, {"input", {{"c", ATTACK}}}}),
                   sse_data({{"type", "agent.tool_result"}, {"result", ATTACK}}),
                   sse_data({{"type", "session.status_error"}, {"message", ATTACK}}),
               });
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(inert(r.out)) << r;
  EXPECT_NE(r.out.find("hello "), std::string::npos) << r;
  // Only the controls have to go, not the text around them: the raw CSI byte must not come
  // through, but the "31mred" after it stays.
  EXPECT_NE(r.out.find("31mred"), std::string::npos) << r;
  EXPECT_NE(r.out.find("tail"), std::string::npos) << r;
}

TEST(Hostile, ErrorDetailsAndReasonPhrasesAreShownAsText) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.error("GET", "/agents", 500, Json("boom " + ATTACK));
  // Returns a handler that puts the controls into the status line. status is captured by value
  // because the handler outlives this call. The body is not JSON, so it offers no detail, and the
  // client has to build its message from the status and the reason.
  auto forged = [](int status) {
    return [status](const Request&) {
      Response res;
      res.status = status;
      res.reason = "Nope " + RAW_CSI + "\x1b]52;c;eA==\x07";
      res.body = "not json";
      return res;
    };
  };
  platform.handler("GET", "/secrets", forged(418));
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.handler("GET", "/agents/s1/stream", forged(503));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"get", "agents"}, {"get", "secrets"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(inert(r.err)) << r;
    EXPECT_EQ(r.err.rfind("\x1b[31mError: ", 0), 0u) << r;
    // What the platform said is there, made inert, not dropped.
    EXPECT_NE(r.err.find(args[1] == "agents" ? "boom " : "HTTP Error 418: Nope "), std::string::npos) << r;
  }
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});  // the stream's failure ends the run
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(inert(r.out)) << r;
  EXPECT_TRUE(inert(r.err)) << r;
  EXPECT_NE(r.err.find("HTTP Error 503: Nope "), std::string::npos) << r;
}

TEST(Hostile, TheNamespaceTheTokenReportsIsStoredAsSentAndShownAsText) {
  FakePlatform platform;
  const std::string ns = "team" + ATTACK;
  platform.json("GET", "/auth/whoami", {{"namespace", ns}, {"tokenName", "t" + ATTACK}, {"description", ATTACK}});
  platform.json("GET", "/agents", Json::array({{{"name", "a"}, {"namespace", ns}}}));
  KivHome home;
  const auto login = run_kiv(home, {"login", platform.url(), "--token", "tok", "--context", "c" + ATTACK});
  ASSERT_EQ(login.status, 0) << login;
  EXPECT_TRUE(inert(login.out)) << login;
  EXPECT_NE(login.out.find("team"), std::string::npos) << login;  // shown, made inert, not dropped
  EXPECT_EQ(home.config()["contexts"]["c" + ATTACK]["namespace"], ns);  // kept exactly as the platform said
  // The empty list is kiv without arguments. context use has to be given the name with its
  // controls, since names are stored unchanged and only the output is made inert.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"context", "list"}, {"context", "use", "c" + ATTACK}, {"get"}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(inert(r.out)) << ::testing::PrintToString(args) << r;
  }
}

TEST(Hostile, AnswersNestedTooDeeplyEndCleanly) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  const std::string deep = nested(40000);  // about 80 KB
  // The same depth is met in three places: as the whole answer, inside a field, and in an error's
  // detail. In the last case the detail is unusable and the status line alone makes the message,
  // "HTTP Error 400: Bad Request".
  platform.raw("GET", "/agents", 200, {{"Content-Type", "application/json"}}, deep);
  platform.raw("GET", "/agents/s1/events", 200, {{"Content-Type", "application/json"}}, "{\"events\": " + deep + "}");
  platform.raw("GET", "/secrets", 400, {{"Content-Type", "application/json"}}, "{\"detail\": " + deep + "}");
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  // The idle event after the deep line lets the run finish, which shows that the client went on
  // reading after skipping it.
  platform.sse("/agents/s1/stream", {{"data: " + deep + "\n\n"}, sse_data({{"type", "session.status_idle"}})});
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"get", "agents"}, 1, "\x1b[31mError: the platform's answer to GET /agents is nested deeper than 512 levels\x1b[0m\n"},
      {{"get", "events", "s1"}, 1, "\x1b[31mError: the platform's answer to GET /agents/s1/events is nested deeper than 512 levels\x1b[0m\n"},
      {{"get", "secrets"}, 1, "\x1b[31mError: HTTP Error 400: Bad Request\x1b[0m\n"},
      {{"run", "t", "--agent", "a"}, 0, ""},  // a data line that is not JSON is skipped
  };
  for (const auto& c : cases) {
    const auto r = run_kiv(home, c.args);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.err, c.err) << r;
  }

  // A configuration file nested that deep is reported, not a crash, and the
  // user gets a way out.
  std::ofstream(home.config_path()) << "{\"contexts\": " << deep << "}";
  // The runs share one broken file: the last can fail this way only if the logout before it left
  // the file as it was.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"get"}, {"logout"}, {}}) {
    const auto r = run_kiv(home, args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "\x1b[31mError: " + home.config_path().string() + " is not a JSON object; fix or remove it\x1b[0m\n")
        << r;
  }
}

TEST(Hostile, OneHugeCellDoesNotPadEveryRow) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  Json agents = Json::array();
  agents.push_back({{"name", std::string(100000, 'n')}});
  // Padding every row to the width of the first name would take 5,000 times 100,000 bytes, about
  // 500 MB. The limit below allows the long name once and 400 bytes for each of 5,001 rows,
  // 2,100,400 bytes in all.
  for (int i = 0; i < 5000; ++i) agents.push_back({{"name", "a" + std::to_string(i)}});
  platform.json("GET", "/agents", agents);
  const auto r = run_kiv(home, {"get", "agents"});
  ASSERT_EQ(r.status, 0);
  // Each short row stays short: columns are never padded beyond 120.
  EXPECT_LT(r.out.size(), 100000u + 5001u * 400u);
  EXPECT_NE(r.out.find(std::string(100000, 'n')), std::string::npos);  // the long one is still whole
}

TEST(Hostile, AnEventLineWithoutEndIsCutOffAtItsBound) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  std::vector<Piece> pieces{sse_data({{"type", "agent.message"}, {"partial", true}, {"content", "hi"}})};
  const std::string mib(1 << 20, 'x');
  // The line starts here and never gets a line break. With 17 pieces of 1 MiB it reaches
  // 17,825,798 bytes, past the limit of 16 MiB (16,777,216) named in the error below.
  pieces.push_back({"data: "});
  for (int i = 0; i < 17; ++i) pieces.push_back({mib});
  // Held open, so the client cannot count on the stream ending: it has to stop by itself once the
  // limit is passed.
  platform.sse("/agents/s1/stream", pieces, StreamEnd::HoldOpen);
  const auto r = run_kiv(home, {"run", "t", "--agent", "a"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "hi\n") << r.out.substr(0, 400);
  EXPECT_EQ(r.err,
            "\x1b[31mError: the session's event stream ended before the session finished: a line of the answer is "
            "longer than 16 MiB\x1b[0m\n");
}

TEST(Hostile, LostOutputIsAFailureNotASuccess) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  platform.json("GET", "/agents", Json::array({{{"name", "a"}}}));
  platform.json("POST", "/agents/a/sessions", {{"name", "s1"}});
  platform.sse("/agents/s1/stream", {sse_data({{"type", "agent.message"}, {"partial", true}, {"content", "x"}}),
                                     sse_data({{"type", "session.status_idle"}})});
  platform.allow_unused_routes();  // the run stops at its header, before the stream
  for (const std::string& cmd : {std::string("get agents"), std::string("run t --agent a")}) {
    // kiv_binary() follows the script and becomes $0, so its path needs no quoting inside the
    // script. exec replaces the shell, and the status is that of kiv itself. Writes to /dev/full
    // fail with ENOSPC, which is where the text of the message below comes from. HOME is set by
    // hand, as run_kiv() is not used.
    const auto r = run_process("/bin/sh", {"-c", "exec \"$0\" " + cmd + " >/dev/full", kiv_binary()},
                               {.env = {{"HOME", home.path().string()}}});
    EXPECT_EQ(r.status, 1) << cmd << r;
    EXPECT_EQ(r.err, "\x1b[31mError: cannot write output: No space left on device\x1b[0m\n") << cmd << r;
  }
}

TEST(Hostile, IntegersAtTheEdgesOf64BitsPrintExactly) {
  FakePlatform platform;
  KivHome home;
  home.login(platform);
  // Raw text, because the third number has 24 digits and fits no 64-bit integer. The other two are
  // the smallest signed and the largest unsigned 64-bit value. A double would round the second to
  // 18446744073709551616, so the digits checked below rule out that detour.
  platform.raw("GET", "/sessions", 200, {{"Content-Type", "application/json"}},
               R"([{"name": "lo", "tokensUsed": -9223372036854775808},
                   {"name": "hi", "tokensUsed": 18446744073709551615},
                   {"name": "big", "tokensUsed": 123456789012345678901234}])");
  platform.raw("GET", "/agents/x", 200, {{"Content-Type", "application/json"}},
               R"({"name": "x", "tokensToday": 18446744073709551615, "readyPods": 18446744073709551615,
                   "desiredPods": -9223372036854775808})");
  platform.json("GET", "/agents/x/usage", Json::object());
  auto r = run_kiv(home, {"get", "sessions"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("-9,223,372,036,854,775,808"), std::string::npos) << r;
  EXPECT_NE(r.out.find("18,446,744,073,709,551,615"), std::string::npos) << r;
  EXPECT_NE(r.out.find("123,456,789,012,345,678,901,234"), std::string::npos) << r;
  r = run_kiv(home, {"get", "agent", "x"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("Tokens today       18446744073709551615\n"), std::string::npos) << r;
  EXPECT_NE(r.out.find("Pods               18446744073709551615/-9223372036854775808\n"), std::string::npos) << r;
}

TEST(Hostile, ConcurrentLoginsKeepEveryContext) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", {{"namespace", "n"}, {"tokenName", "t"}});
  KivHome home;
  // All ten are started before any is waited for, so their changes to the one configuration file
  // can overlap. If a run wrote back contents it had read before another's change, that other
  // context would be missing from the count.
  std::vector<std::unique_ptr<KivProcess>> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(std::make_unique<KivProcess>(
        home, std::vector<std::string>{"login", platform.url(), "--token", "t", "--context", "c" + std::to_string(i)}));
  }
  for (auto& p : runs) EXPECT_EQ(p->wait().status, 0);
  const auto config = home.config();
  EXPECT_EQ(config["contexts"].size(), 10u) << home.config_text();
}

TEST(Hostile, TheConfigFolderIsTightenedAndASymlinkedFileStaysALink) {
  FakePlatform platform;
  platform.json("GET", "/auth/whoami", {{"namespace", "n"}, {"tokenName", "t"}});
  KivHome home;
  const fs::path dir = home.path() / ".kiv";
  // Made in advance and opened to others with mode 0755, so the login has to tighten an existing
  // folder to 0700.
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  const fs::path real = home.path() / "dotfiles" / "kiv.json";
  fs::create_directories(real.parent_path());
  // theme is a key the login has nothing to do with; it has to survive the rewrite.
  std::ofstream(real) << R"({"version": 1, "contexts": {}, "currentContext": null, "theme": "dark"})";
  fs::create_symlink(real, dir / "config.json");

  const auto r = run_kiv(home, {"login", platform.url(), "--token", "t"});
  ASSERT_EQ(r.status, 0) << r;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Renaming a new file over this path would replace the link with a plain file; the write has to
  // go to the link's target.
  EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
  std::ifstream in(real);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"token\": \"t\""), std::string::npos) << text;
  // The file was created with whatever mode the umask left, so the login has to see to 0600
  // itself, now that a token is in it.
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kivtest
