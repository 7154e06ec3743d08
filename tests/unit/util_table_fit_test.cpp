// Cutting to a terminal's width: a cell cut to a width with "…", colour
// sequences counting zero and kept; a table whose free-text column gives up
// just what the line is over, never below its least width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_text.hpp"
#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"

namespace kiv {
namespace {

using kivtest::expected::GRAY;
using kivtest::expected::RESET;

TEST(CutVisible, CutsToTheWidthCountingCodePointsAndKeepingColours) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abcdef", 4, "abc…"},
      {"abcd", 4, "abcd"},                                               // exact fit
      {"abc", 9, "abc"},                                                 // shorter
      {"日本語のテキスト", 5, "日本語の…"},                               // one column each, as everywhere
      {GRAY + "abcdef" + RESET, 4, GRAY + "abc…" + RESET},           // the colour still ends
      {"ab" + GRAY + "cd" + RESET + "ef", 3, "ab" + GRAY + "…" + RESET},
      {GRAY + "abcd" + RESET, 4, GRAY + "abcd" + RESET},             // sequences count zero
  };
  for (const auto& c : cases) EXPECT_EQ(cut_visible(c.text, c.width), c.expected) << c.text << " " << c.width;
}

struct FitTo {
  explicit FitTo(std::size_t columns) { fit_tables_to(columns); }
  ~FitTo() { fit_tables_to(0); }
};

TEST(TableFit, AFreeTextColumnGivesUpWhatTheLineIsOver) {
  // NAME is 7 wide ("alpha" and 2), a space, then NOTE: 15 at most, so the
  // widest line is 23.
  const auto table = [] {
    Table t({{.header = "NAME", .width = 4, .fit = true, .extra = 2},
             {.header = "NOTE", .pad = false, .pad_header = false, .free_text = true}});
    t.add({"alpha", "日本語のメモです"});
    t.add({"b", Cell(GRAY + "grey words here" + RESET)});
    return t;
  }();
  const auto expect = [](std::size_t rule, const std::string& first, const std::string& second) {
    return "NAME    NOTE\n" + rule_line(rule) + "\nalpha   " + first + "\nb       " + GRAY + second + RESET + "\n";
  };
  struct Case {
    std::size_t window;  // 0: not a terminal
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, expect(10, "日本語のメモです", "grey words here")},
      {200, expect(10, "日本語のメモです", "grey words here")},
      {23, expect(10, "日本語のメモです", "grey words here")},       // exact fit
      {22, expect(10, "日本語のメモです", "grey words he…")},        // one column too wide
      {15, expect(10, "日本語のメモ…", "grey w…")},
      {5, expect(5, "日本語のメ…", "grey …")},                        // at its least; the rule stops at the edge
  };
  for (const auto& c : cases) {
    const FitTo fit(c.window);
    EXPECT_EQ(table.render(PLAIN_TABLE, 10), c.expected) << c.window;
  }
}

TEST(TableFit, OnlyFreeTextIsCutAndTheWidestGivesFirst) {
  Table table({{.header = "ID", .width = 2},
               {.header = "URL", .width = 3, .fit = true, .extra = 2, .free_text = true},
               {.header = "TAGS", .pad = false, .pad_header = false, .free_text = true}});
  table.add({"identifier", "https://example.com/a/long/path", "red, green"});
  // 55 wide: ID pushes its row 8 past its width and is never cut; URL, the
  // widest, gives up the 15 over 40; TAGS keeps its words.
  const FitTo fit(40);
  EXPECT_EQ(table.render(PLAIN_TABLE, 60), "ID URL" + std::string(15, ' ') + " TAGS\n" + rule_line(40) +
                                               "\nidentifier https://example…   red, green\n");
}

}  // namespace
}  // namespace kiv
