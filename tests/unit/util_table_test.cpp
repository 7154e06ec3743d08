// The table printer over a table long enough to fill several of its text
// blocks and several output blocks: every row in place, hidden columns left
// out, styles and padding where they belong, the same text whole or in
// blocks.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/style.hpp"
#include "util/table.hpp"

namespace kiv {
namespace {

std::string name_of(int i) {
  std::string s = "n";
  for (int k = 0; k < i % 13; ++k) s += "\xc3\xa9";  // é: two bytes, one column
  return s;
}

TEST(Table, ALongTableWithHiddenColumnsPrintsEveryRowInPlace) {
  constexpr int ROWS = 3000;
  Table table({{.header = "ID", .width = 2, .fit = true, .extra = 1},
               {.header = "HIDDEN", .width = 6},
               {.header = "NAME", .width = 4, .fit = true, .extra = 2},
               {.header = "N", .width = 5, .right = true},
               {.header = "LAST", .width = 4, .fit = true, .pad = false}});
  for (int i = 0; i < ROWS; ++i) {
    table.begin_row();
    table.cell(std::to_string(i));
    table.cell("secret");
    table.append(name_of(i));  // written in place, as renderers do
    table.end_cell(GREEN, false);
    table.cell(std::to_string(i * 7));
    table.cell(std::string(static_cast<std::size_t>(i % 5), 'z'));
  }
  table.hide(1);
  ASSERT_EQ(table.rows(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(table.total_width(), 5u + 15u + 5u + 4u);  // "2999"+1, 13+2, 5, 4; the hidden column not counted

  // Built apart from the printer: ID and NAME left-justified to their fitted
  // widths, N right-justified, LAST unpadded, NAME's colour around its text.
  std::string expected = "ID" + std::string(3, ' ') + " NAME" + std::string(11, ' ') + " " + std::string(4, ' ') +
                         "N LAST\n" + rule_line(29) + "\n";
  for (int i = 0; i < ROWS; ++i) {
    const std::string id = std::to_string(i), n = std::to_string(i * 7), name = name_of(i);
    expected += id + std::string(5 - id.size(), ' ') + " " + GREEN + name + RESET +
                std::string(static_cast<std::size_t>(15 - (1 + i % 13)), ' ') + " " + std::string(5 - n.size(), ' ') +
                n + " " + std::string(static_cast<std::size_t>(i % 5), 'z') + "\n";
  }
  EXPECT_EQ(table.render(PLAIN_TABLE, 29), expected);

  std::string streamed, out;
  int blocks = 0;
  table.render(out, PLAIN_TABLE, 29, [&](std::string& block) {
    streamed += block;
    block.clear();
    ++blocks;
  });
  streamed += out;
  EXPECT_GT(blocks, 1);
  EXPECT_EQ(streamed, expected);
}

// A row may hold fewer cells than the table has columns, or more: the
// missing ones are left off, the extra ones not printed, and the rows after
// them still start where their own text does.
TEST(Table, RowsShorterOrLongerThanTheColumnsKeepTheirNeighboursInPlace) {
  Table table({{.header = "A", .width = 3}, {.header = "B", .width = 1, .pad = false}});
  table.add({"a", "b", "extra"});
  table.add({"c"});
  table.add({"d", "e"});
  EXPECT_EQ(table.render(PLAIN_TABLE, 5), "A   B\n" + rule_line(5) + "\na   b\nc  \nd   e\n");
}

// A cell written in pieces is as wide as its visible text, whether its
// pieces are filtered text, plain text or colour sequences, even one cut
// across two pieces.
TEST(Table, ACellWrittenInPiecesIsAsWideAsItsVisibleText) {
  const struct {
    std::vector<std::string_view> raw_then_safe;
    std::size_t width;
  } cases[] = {
      {{"", "caf\xC3\xA9\tok"}, 7},                 // filtered: the tab becomes a space
      {{"\xE2\x80\x94", ""}, 1},                      // plain: the em dash
      {{"\x1b[90m\xE2\x80\x94\x1b[0m", ""}, 1},      // a colour around it
      {{"\x1b[3", "1mab"}, 2},                        // a colour sequence cut across the pieces
      {{"\x1b[3", "\x1b[1mab"}, 9},                   // the filter shows an ESC as U+FFFD
  };
  for (const auto& c : cases) {
    Table table({{.header = "A", .width = 0, .fit = true}});
    table.begin_row();
    table.append(c.raw_then_safe[0]);
    table.append_safe(c.raw_then_safe[1]);
    table.end_cell();
    EXPECT_EQ(table.width(0), c.width) << c.raw_then_safe[0] << c.raw_then_safe[1];
  }
}

}  // namespace
}  // namespace kiv
