// Line editing at the conversational prompts: on a terminal the keys of
// shells and readline programs work and earlier lines come back with the up
// arrow; what is posted is the edited line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

const Json CONNECTED = {{"type", "stream.connected"}};
const Json IDLE = {{"type", "session.status_idle"}};

// Waits until the chat has shown its prompt `n` times: keys typed before
// it would meet the terminal's own line handling instead of the editor.
::testing::AssertionResult wait_for_prompts(const Process& kiv, std::size_t n) {
  for (int i = 0; i < 3000; ++i) {
    const std::string out = kiv.out();
    std::size_t seen = 0;
    for (auto at = out.find("❯"); at != std::string::npos; at = out.find("❯", at + 1)) ++seen;
    if (seen >= n) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure() << "prompt " << n << " never showed:\n" << kiv.out();
}

const std::string UP = "\x1b[A", CTRL_A = "\x01", CTRL_E = "\x05", CTRL_R = "\x12", ENTER = "\r";

TEST(LineEditing, ChatLinesAreEditedAndRecalledOnATerminal) {
  const struct {
    std::vector<std::string> lines;  // typed, one prompt each
    std::vector<std::string> posted;
  } cases[] = {
      {{"hello" + ENTER, UP + ENTER}, {"hello", "hello"}},
      {{"orld" + CTRL_A + "w" + ENTER}, {"world"}},
      {{"bc" + CTRL_A + "a" + CTRL_E + "d" + ENTER}, {"abcd"}},
      {{"one" + ENTER, "two" + ENTER, UP + UP + " more" + ENTER}, {"one", "two", "one more"}},
      {{"first" + ENTER, "second" + ENTER, CTRL_R + "fir" + ENTER + ENTER}, {"first", "second", "first"}},
      {{"caf\xc3\xa9 \xe2\x9d\xaf" + ENTER}, {"caf\xc3\xa9 \xe2\x9d\xaf"}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.json("GET", "/agents/s1", {{"name", "s1"}, {"phase", "Running"}, {"agentDefinition", "digest"}});
    platform.raw("POST", "/agents/s1/events", 202, {}, "");
    std::vector<kivserver::Piece> events{sse_data(CONNECTED)};
    for (std::size_t i = 0; i < c.lines.size(); ++i) events.push_back(sse_data(IDLE));
    platform.sse("/agents/s1/stream", events);

    KivProcess kiv(home, {"chat", "s1"}, {.env = {{"TERM", "xterm"}}, .pty = true});
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      ASSERT_TRUE(wait_for_prompts(kiv, i + 1));
      ASSERT_TRUE(kiv.wait_for_raw_terminal());
      kiv.write_stdin(c.lines[i]);
      ASSERT_TRUE(platform.wait_for_request("/agents/s1/events", i + 1)) << kiv.out();
    }
    ASSERT_TRUE(wait_for_prompts(kiv, c.lines.size() + 1));
    ASSERT_TRUE(kiv.wait_for_raw_terminal());
    kiv.write_stdin("/exit" + ENTER);
    const auto r = kiv.wait();
    EXPECT_EQ(r.status, 0) << r;
    std::vector<std::string> posted;
    for (const auto& q : platform.requests("/agents/s1/events")) {
      const Json body = q.json();
      if (body["type"] == "user.message") posted.push_back(body["content"].get<std::string>());
    }
    EXPECT_EQ(posted, c.posted) << r;
    // The prompt keeps its colours while it is edited.
    EXPECT_NE(r.out.find("  \x1b[32m\x1b[1m❯\x1b[0m "), std::string::npos) << r;
  }
}

TEST(LineEditing, ATerminalOfUnknownOrDumbKindReadsLinesAsTyped) {
  for (const Env& env : {Env{{"TERM", "dumb"}}, Env{}}) {
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.json("GET", "/agents/s1", {{"name", "s1"}, {"phase", "Running"}, {"agentDefinition", "digest"}});
    platform.raw("POST", "/agents/s1/events", 202, {}, "");
    platform.sse("/agents/s1/stream", {sse_data(CONNECTED), sse_data(IDLE)});
    KivProcess kiv(home, {"chat", "s1"}, {.env = env, .pty = true});
    ASSERT_TRUE(kiv.wait_for_output("❯"));
    kiv.write_stdin("bc" + CTRL_A + "a" + ENTER);
    ASSERT_TRUE(platform.wait_for_request("/agents/s1/events", 1)) << kiv.out();
    kiv.write_stdin("/exit" + ENTER);
    const auto r = kiv.wait();
    EXPECT_EQ(r.status, 0) << r;
    const auto reqs = platform.requests("/agents/s1/events");
    ASSERT_EQ(reqs.size(), 2u) << r;
    EXPECT_EQ(reqs[0].json(), Json({{"type", "user.message"}, {"content", "bc\x01" "a"}}));
  }
}

TEST(LineEditing, CtrlCAndCtrlDAtAnEditedPromptEndTheChatAsBefore) {
  // Ctrl-C with a line half typed; Ctrl-D on an empty line.
  for (const std::string& typed : {std::string("half a line\x03"), std::string("\x04")}) {
    SCOPED_TRACE(typed == "\x04" ? "Ctrl-D" : "Ctrl-C");
    FakePlatform platform;
    KivHome home;
    home.login(platform);
    platform.json("GET", "/agents/s1", {{"name", "s1"}, {"phase", "Running"}, {"agentDefinition", "digest"}});
    platform.raw("POST", "/agents/s1/events", 202, {}, "");
    platform.sse("/agents/s1/stream", {sse_data(CONNECTED)});
    KivProcess kiv(home, {"chat", "s1"}, {.env = {{"TERM", "xterm"}}, .pty = true});
    ASSERT_TRUE(kiv.wait_for_output("❯"));
    // The editor shows its prompt before it takes the terminal: keys typed
    // in between would meet the kernel's line editing, not the editor.
    ASSERT_TRUE(kiv.wait_for_raw_terminal());
    kiv.write_stdin(typed);
    const auto r = kiv.wait();
    EXPECT_EQ(r.status, 0) << r;
    const auto reqs = platform.requests("/agents/s1/events");
    ASSERT_EQ(reqs.size(), 1u) << r;
    EXPECT_EQ(reqs[0].json(), Json({{"type", "user.close_session"}}));
  }
}

}  // namespace
}  // namespace kivtest
