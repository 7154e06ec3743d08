#pragma once
// The one table printer. Both layouts of the client go through it:
// - plain tables (catalog lists, skills, tokens): header, rule and rows with
//   no colour and no indent;
// - coloured tables (agents, sessions, files, memories, ...): rows indented by
//   two spaces, a dim header, a gray rule.
// Widths count code points, and colour sequences inside a cell count zero. A
// cell's style wraps either the text and its padding or the text alone. A
// cell longer than its column is printed whole and pushes the rest of its
// line to the right; nothing is cut unless the caller cuts it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// No column is padded wider than this, however long its longest cell: one
// huge value must not turn every row of a large list into a page of blanks.
inline constexpr std::size_t TABLE_MAX_WIDTH = 120;

struct Column {
  std::string header;
  std::size_t width = 0;    // the width; with `fit`, the least width before `extra`
  bool fit = false;         // widen to the longest cell (at most TABLE_MAX_WIDTH)
  std::size_t extra = 0;    // added to a fitted width
  bool right = false;       // right-justified
  std::string sep = " ";    // written before the cell (not before the first)
  bool pad = true;          // false: the rows' cells are not padded (the last column, usually)
  bool pad_header = true;   // false: neither is the header's
};

struct Cell {
  Cell() = default;
  Cell(std::string t) : text(std::move(t)) {}                         // NOLINT: plain cells read best
  Cell(const char* t) : text(t) {}                                    // NOLINT
  Cell(std::string t, std::string_view s, bool inside = true) : text(std::move(t)), style(s), pad_inside(inside) {}

  std::string text;            // may hold its own colour sequences
  std::string_view style;      // wraps the text, and its padding when pad_inside
  bool pad_inside = true;
};

struct TableStyle {
  std::string_view indent;        // before the header, the rule and every row
  std::string_view header_style;  // wraps the whole header line (after the indent)
  std::string_view rule_style;    // wraps the rule
  bool header = true;             // print the header and the rule
  bool rule = true;               // with the header: the rule under it
};

inline constexpr TableStyle PLAIN_TABLE{"", "", "", true};
// Set in table.cpp from the shared styles.
extern const TableStyle COLOURED_TABLE;

class Table {
 public:
  explicit Table(std::vector<Column> columns);

  void add(std::vector<Cell> row);
  std::size_t rows() const { return row_starts_.size(); }

  // The resolved width of a column (after fitting), and their sum.
  std::size_t width(std::size_t column) const;
  std::size_t total_width() const;

  // The header line, a rule of `rule` "─" characters, and the rows, each
  // line ending in "\n".
  std::string render(const TableStyle& style, std::size_t rule) const;
  // The rows alone.
  void render_rows(std::string& out, const TableStyle& style) const;

 private:
  // Every cell's text lives in one buffer: a list of thousands of rows
  // costs a few allocations, not one or two per cell.
  struct Stored {
    std::size_t at;    // in text_
    std::size_t size;
    std::size_t len;   // visible length
    std::string_view style;
    bool pad_inside;
  };
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;
  std::string text_;
  std::vector<Stored> cells_;
  std::vector<std::size_t> row_starts_;  // in cells_; one past the last row's end closes the list
  void write_cell(std::string& o, std::size_t col, std::string_view text, std::size_t len, std::string_view style,
                  bool inside, bool header) const;
};

// n box-drawing "─" characters.
std::string rule_line(std::size_t n);

}  // namespace kiv
