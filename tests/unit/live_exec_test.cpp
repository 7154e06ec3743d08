// `kiv exec` and `kiv claude` without a socket: how the words after "exec"
// are split, the session's address, and whole one-shot runs in process
// against a scripted platform.
#include <gtest/gtest.h>

#include "commands/live/exec.hpp"
#include "commands/live/terminal.hpp"
#include "support/expected_text.hpp"
#include "support/in_process.hpp"
#include "util/exit.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;
using Words = std::vector<std::string>;

using kivtest::expected::RESET, kivtest::expected::BOLD, kivtest::expected::RED;

// Follows a command from the typed words to what is printed. split_exec_words decides which words
// are options, exec_ws_url builds the address of a session, the render functions give the printed
// lines, and TerminalModes tracks what has to be undone on the terminal. The later tests run the
// whole command through InProcess, where login and the scripted answer come before run, and out,
// err and the requests are read after it.
TEST(ExecWords, OptionsOnlyBeforeTheNameAndEveryDoubleDashDropped) {
  const struct {
    Words words;
    bool interactive;
    // One "--" is put in front of the agent's name, so the parser takes everything from there on
    // as plain words. The value of -n is not mistaken for the name: "-n team a ls" puts the mark
    // before "a". With no name, as in "-h" alone, no mark is added. "-it" is taken out and sets
    // the flag only when it stands before the name.
    Words parser;
  } cases[] = {
      {{"a"}, false, {"--", "a"}},
      {{"a", "--", "ls", "/workspace"}, false, {"--", "a", "ls", "/workspace"}},
      {{"a", "--", "git", "log", "--", "f"}, false, {"--", "a", "git", "log", "f"}},
      {{"a", "-n", "team", "ls"}, false, {"--", "a", "-n", "team", "ls"}},
      {{"-n", "team", "a", "ls"}, false, {"-n", "team", "--", "a", "ls"}},
      {{"--namespace=team", "a"}, false, {"--namespace=team", "--", "a"}},
      {{"a", "-it", "sh"}, false, {"--", "a", "-it", "sh"}},
      {{"-it", "a", "sh"}, true, {"--", "a", "sh"}},
      {{"-it", "-n", "t", "a"}, true, {"-n", "t", "--", "a"}},
      {{"--", "-weird", "x"}, false, {"--", "-weird", "x"}},
      {{"-h"}, false, {"-h"}},
      {{"-x", "a"}, false, {"-x", "--", "a"}},  // an unknown option is the parser's to refuse
      {{"-it"}, true, {}},
      {{"a", "--"}, false, {"--", "a"}},
  };
  for (const auto& c : cases) {
    const ExecSplit s = split_exec_words(c.words);
    EXPECT_EQ(s.interactive, c.interactive) << ::testing::PrintToString(c.words);
    EXPECT_EQ(s.parser_words, c.parser) << ::testing::PrintToString(c.words);
  }
}

TEST(ExecWs, AddressFromThePlatformUrlWithAFormEncodedQuery) {
  // The slash at the end of the URL must not be doubled in the address, and http becomes ws. The
  // context's own namespace does not appear in the query.
  const Context plain{"http://10.0.0.5:8000/", "tok", "team-a"};
  EXPECT_EQ(exec_ws_url(plain, "a", {"/bin/sh"}, std::nullopt),
            "ws://10.0.0.5:8000/agents/a/exec/ws?t=tok&command=%5B%22%2Fbin%2Fsh%22%5D");
  // Two encodings meet here: a blank is %20 in the path but + in the query. The é of the token is
  // sent as its UTF-8 bytes, %C3%A9, while the é in the command is first escaped as JSON, so its
  // backslash turns up as %5C. Only a namespace passed explicitly is added.
  const Context tls{"https://kiv.example.com", "t k/+=&é", "x"};
  EXPECT_EQ(exec_ws_url(tls, "my agent", {"ls", "-la", "é"}, std::string("team a")),
            "wss://kiv.example.com/agents/my%20agent/exec/ws?t=t+k%2F%2B%3D%26%C3%A9"
            "&command=%5B%22ls%22%2C+%22-la%22%2C+%22%5Cu00e9%22%5D&namespace=team+a");
  EXPECT_EQ(command_json({"claude", "--dangerously-skip-permissions"}),
            R"(["claude", "--dangerously-skip-permissions"])");
  // As a path segment, ".." would lead out of /agents/, so it is refused before an address exists.
  EXPECT_THROW(exec_ws_url(plain, "..", {"sh"}, std::nullopt), UsageError);
}

TEST(ExecRender, RunningLineAndOutputWithOneFinalLineBreak) {
  EXPECT_EQ(render_exec_running({"ls", "/workspace"}, "a"),
            "Running " + BOLD + "ls /workspace" + RESET + " in agent " + BOLD + "a" + RESET + "...\n");
  // A line break is added only when text is there and does not end in one, so empty output stays
  // empty.
  EXPECT_EQ(render_exec_output("x\ny"), "x\ny\n");
  EXPECT_EQ(render_exec_output("x\n"), "x\n");
  EXPECT_EQ(render_exec_output(""), "");
  // The container's bytes go out as they are.
  EXPECT_EQ(render_exec_output("\x1b[31mred\r\n"), "\x1b[31mred\r\n");
}

TEST(ExecInProcess, OneShotRunsSendTheWordsAndPrintTheOutput) {
  const struct {
    Words args;
    // The query is part of the scripted target. "-n team" after the name goes into the command and
    // leaves the address without a namespace, while the same words before the name do the
    // opposite.
    std::string target;
    std::string body;
    std::string shown;
  } cases[] = {
      {{"exec", "a", "--", "ls", "/workspace"},
       "/agents/a/exec",
       R"({"command":["ls","/workspace"]})",
       "ls /workspace"},
      {{"exec", "a", "--", "git", "log", "--", "f"}, "/agents/a/exec", R"({"command":["git","log","f"]})", "git log f"},
      {{"exec", "a", "-n", "team", "ls"}, "/agents/a/exec", R"({"command":["-n","team","ls"]})", "-n team ls"},
      {{"exec", "-n", "team", "a", "ls"}, "/agents/a/exec?namespace=team", R"({"command":["ls"]})", "ls"},
      {{"exec", "a", "-it", "sh"}, "/agents/a/exec", R"({"command":["-it","sh"]})", "-it sh"},
      {{"exec", "a", "-h"}, "/agents/a/exec", R"({"command":["-h"]})", "-h"},
  };
  for (const auto& c : cases) {
    // A fresh instance for each case, so the count of one request below is for this run alone.
    InProcess k;
    k.login("tok-9");
    k.http.json("POST", c.target, R"({"output": "done"})");
    EXPECT_EQ(k.run(c.args), 0) << k.err();
    EXPECT_EQ(k.out(), "Running " + BOLD + c.shown + RESET + " in agent " + BOLD + "a" + RESET + "...\ndone\n");
    EXPECT_EQ(k.err(), "");
    ASSERT_EQ(k.http.requests().size(), 1u);
    EXPECT_EQ(k.http.requests()[0].body, c.body);
    EXPECT_EQ(k.http.requests()[0].headers[0], "Authorization: Bearer tok-9");
  }
}

TEST(ExecInProcess, OutputRules) {
  const struct {
    // A missing output and a null one both print nothing. The exitCode of 2 in the last answer
    // does not reach the status of kiv, which stays 0.
    std::string answer;
    std::string printed;
  } cases[] = {
      {R"({"output": "no break"})", "no break\n"},
      {R"({"output": "one break\n"})", "one break\n"},
      {R"({"output": ""})", ""},
      {R"({})", ""},
      {R"({"output": null, "exitCode": 2})", ""},
  };
  for (const auto& c : cases) {
    InProcess k;
    k.login();
    k.http.json("POST", "/agents/a/exec", c.answer);
    EXPECT_EQ(k.run({"exec", "a", "true"}), 0) << k.err();
    EXPECT_EQ(k.out(), "Running " + BOLD + "true" + RESET + " in agent " + BOLD + "a" + RESET + "...\n" + c.printed);
  }
}

TEST(ExecInProcess, OneShotOutputOnATerminalKeepsOnlyColour) {
  const std::string output = "\x1b[32mok\x1b[0m\x1b]0;pwned\x07\x1b[2J\n";
  for (const bool tty : {false, true}) {
    InProcess k;
    k.tty = tty;
    k.login();
    // The JSON escapes stand for the same bytes as the literal above.
    k.http.json("POST", "/agents/a/exec", R"({"output": "\u001b[32mok\u001b[0m\u001b]0;pwned\u0007\u001b[2J\n"})");
    EXPECT_EQ(k.run({"exec", "a", "true"}), 0) << k.err();
    // Skips the "Running ..." line, which has colours of its own, by cutting after its three dots
    // and line break (4 characters).
    const std::string shown = k.out().substr(k.out().find("...\n") + 4);
    // On a terminal the colour sequences stay, and each other ESC or BEL is replaced by U+FFFD,
    // the bytes EF BF BD. The text behind it remains but is now harmless print. Without a terminal
    // the bytes pass unchanged.
    EXPECT_EQ(shown, tty ? "\x1b[32mok\x1b[0m\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD[2J\n" : output) << tty;
  }
}

TEST(TerminalModes, WhatTheRemoteSideLeftOnIsTurnedOff) {
  const struct {
    std::vector<std::string> pieces;  // the output as it arrived
    // Each mode still changed is put back with the opposite letter: h is undone by l, and a hidden
    // cursor (?25l) by ?25h. One sequence can set several modes, so "?1000;1006h" needs two
    // resets.
    std::string reset;
  } cases[] = {
      {{"plain text\r\n"}, ""},
      {{"\x1b[?1049h\x1b[?25l full screen"}, "\x1b[?1049l\x1b[?25h"},
      {{"\x1b[?1049h", "\x1b[?1049l"}, ""},  // left the way it came
      {{"\x1b[?25l", "\x1b[?25h"}, ""},
      {{"\x1b[?1000;1006h\x1b[?2004h"}, "\x1b[?1000l\x1b[?1006l\x1b[?2004l"},
      {{"\x1b[?1002h\x1b[?1003h\x1b[?1"}, "\x1b[?1002l\x1b[?1003l"},  // the last one never finished
      {{"\x1b[", "?20", "04h"}, "\x1b[?2004l"},  // split across frames
      {{"\x1b[?1h\x1b=vi"}, "\x1b[?1l"},
      {{"\x1b[?47h"}, "\x1b[?47l"},
      {{"\x1b[?7777h\x1b[1049h\x1b[?x1049h"}, ""},  // not tracked, not private, not a number
  };
  for (const auto& c : cases) {
    // One tracker for all pieces of a row. It has to remember an unfinished sequence between
    // calls, or "\x1b[", "?20" and "04h" would never add up to mode 2004.
    TerminalModes modes;
    for (const auto& p : c.pieces) modes.feed(p);
    EXPECT_EQ(modes.reset_sequence(), c.reset) << c.pieces.front();
  }
}

TEST(ExecInProcess, FailuresAndUsage) {
  // One instance for the whole test, so the request count further down covers all the runs before
  // it.
  InProcess k;
  k.login();
  // The platform's detail text becomes the error message, and the status is 1, against 2 for the
  // usage errors below.
  k.http.json("POST", "/agents/ghost/exec", R"({"detail": "Agent not found"})", 404);
  EXPECT_EQ(k.run({"exec", "ghost", "ls"}), 1);
  EXPECT_EQ(k.err(), RED + "Error: Agent not found" + RESET + "\n");

  EXPECT_EQ(k.run({"exec"}), 2);
  EXPECT_EQ(k.run({"exec", "-it"}), 2);
  EXPECT_EQ(k.run({"exec", "--bogus", "a", "ls"}), 2);
  EXPECT_EQ(k.run({"exec", "..", "ls"}), 2);
  EXPECT_EQ(k.run({"claude"}), 2);
  // The one request is the call for "ghost"; the usage errors all ended before reaching the
  // platform.
  EXPECT_EQ(k.http.requests().size(), 1u);

  // Without an agent's name before it, -h asks for kiv's own help. After a name it would be sent
  // as the command.
  EXPECT_EQ(k.run({"exec", "-h"}), 0);
  EXPECT_NE(k.out().find("Examples:\n  kiv exec -it"), std::string::npos) << k.out();
}

}  // namespace
}  // namespace kiv
