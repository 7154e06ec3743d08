// Tables on a terminal of a given width, through the built binary on a real
// pseudo-terminal sized by stty: free-text columns are cut with "…" so each
// line fits; a table that already fits, and output that is not a terminal,
// come out byte for byte as they do through a pipe.
#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace kivtest {
namespace {

// `kiv args...` with standard input and output on a terminal `columns` wide.
RunResult run_on_terminal(const KivHome& home, int columns, const std::vector<std::string>& args,
                          Env env = {}) {
  std::vector<std::string> sh = {"-c", "stty cols " + std::to_string(columns) + " rows 24 && exec \"$0\" \"$@\"",
                                 kiv_binary()};
  sh.insert(sh.end(), args.begin(), args.end());
  env.emplace_back("HOME", home.path().string());
  RunResult r = run_process("/bin/sh", sh, {.env = env, .pty = true, .cwd = home.path()});
  r.out = without_cr(r.out);
  return r;
}

// Code points on the line, colour sequences counting zero.
std::size_t visible_width(std::string_view line) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  }
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t widest_line(const std::string& text) {
  std::size_t w = 0;
  for (const auto& line : lines_of(text)) w = std::max(w, visible_width(line));
  return w;
}

// The first line holding `text`.
std::string line_with(const std::string& out, std::string_view text) {
  for (const auto& line : lines_of(out))
    if (line.find(text) != std::string::npos) return line;
  return {};
}

const std::string URL = "https://digest.team-a.agents.example.com/hooks";

class TerminalWidth : public ::testing::Test {
 protected:
  void SetUp() override { home.login(platform); }
  void serve_agents() {
    platform.json("GET", "/agents", Json::array({{{"name", "digest"},
                                                  {"type", "service"},
                                                  {"phase", "Running"},
                                                  {"uptime", "3d"},
                                                  {"models", {"claude-sonnet-4-5"}},
                                                  {"url", URL},
                                                  {"services", {"slack-alerts", "github-webhooks"}},
                                                  {"skills", {"pdf-tools", "web-search"}}}}));
  }
  void serve_skills() {
    platform.json("GET", "/skills",
                  Json::array({{{"name", "pdf-tools"},
                                {"fileCount", 3},
                                {"description", "Fill in PDF forms, merge them and pull tables out of scanned pages"}}}));
  }
  FakePlatform platform;
  KivHome home;
};

TEST_F(TerminalWidth, ATableThatFitsIsTheSameOnATerminalAsThroughAPipe) {
  serve_agents();
  serve_skills();
  for (const std::vector<std::string> args : {std::vector<std::string>{"get", "agents"}, {"skill", "list"}}) {
    const auto piped = run_kiv(home, args);
    ASSERT_EQ(piped.status, 0) << piped;
    ASSERT_GT(widest_line(piped.out), 80u) << piped;
    const auto wide = run_on_terminal(home, 200, args);
    ASSERT_EQ(wide.status, 0) << wide;
    EXPECT_EQ(wide.out, piped.out) << args[0];
    EXPECT_EQ(wide.err, "");
    // COLUMNS does not reach output that is not a terminal.
    const auto narrow_pipe = run_kiv(home, args, {.env = {{"COLUMNS", "40"}}});
    EXPECT_EQ(narrow_pipe.out, piped.out) << args[0];
  }
}

TEST_F(TerminalWidth, TheAgentTableCutsItsUrlBindingsAndSkillsToTheWindow) {
  serve_agents();
  // 120 columns: the free-text cells share the cut, and the widest line (the
  // header, whose last column is padded) fills the window.
  auto r = run_on_terminal(home, 120, {"get", "agents"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(widest_line(r.out), 120u) << r.out;
  const std::string row = line_with(r.out, "digest");
  EXPECT_NE(row.find("claude-sonnet-4-5"), std::string::npos) << row;  // not free text: whole
  EXPECT_NE(row.find("https://"), std::string::npos) << row;
  EXPECT_EQ(row.find(URL), std::string::npos) << row;
  EXPECT_TRUE(row.ends_with("…")) << row;
  EXPECT_NE(line_with(r.out, "URL").find("BINDINGS"), std::string::npos) << r.out;

  // 80 columns: the other columns alone are wider than that, so the
  // free-text cells go down to a few characters and the row is as it is.
  r = run_on_terminal(home, 80, {"get", "agents"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(line_with(r.out, "digest").ends_with("https…   slack-a…   pdf-t…")) << r.out;
  EXPECT_EQ(visible_width(line_with(r.out, "──")), 80u) << r.out;  // the rule stops at the edge
}

TEST_F(TerminalWidth, ASkillDescriptionEndsAtTheWindowsEdge) {
  serve_skills();
  const std::string row = "pdf-tools" + std::string(19, ' ') + " 3" + std::string(7, ' ') + " ";
  const auto r = run_on_terminal(home, 80, {"skill", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("\n" + row + "Fill in PDF forms, merge them and pull ta…\n"), std::string::npos) << r.out;

  // A terminal that does not say its width: COLUMNS stands in.
  const auto unsized = run_on_terminal(home, 0, {"skill", "list"}, {{"COLUMNS", "80"}});
  EXPECT_EQ(unsized.out, r.out);
}

}  // namespace
}  // namespace kivtest
