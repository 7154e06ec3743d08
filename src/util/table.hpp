#pragma once
// The one table printer. Both layouts of the client go through it:
// - plain tables (catalog lists, skills, tokens): header, rule and rows with
//   no colour and no indent;
// - coloured tables (agents, sessions, files, memories, ...): rows indented by
//   two spaces, a dim header, a gray rule.
// Widths count code points, and colour sequences inside a cell count zero. A
// cell's style wraps either the text and its padding or the text alone. A
// cell longer than its column is printed whole and pushes the rest of its
// line to the right; nothing is cut unless the caller cuts it, with one
// exception: written to a terminal (fit_tables_to), a table wider than the
// window cuts the cells of its free-text columns with "…" until each line
// fits, or until those columns are as narrow as they may go.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  bool free_text = false;   // prose or a list (a URL, a title, a message): may be cut to fit a terminal
};

// The narrowest a free-text column is cut to (its header stays whole): a
// few characters and "…".
inline constexpr std::size_t TABLE_MIN_CUT = 6;

// The width of the terminal the tables are written to, set once at start-up
// when standard output is one; 0, the default, leaves every table as wide as
// its cells make it (output that is not a terminal stays byte for byte).
void fit_tables_to(std::size_t columns);
std::size_t table_fit_width();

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
// Set in table.cpp from the shared styles, and again by
// restyle_coloured_table() when they change (use_styles).
extern const TableStyle& COLOURED_TABLE;
void restyle_coloured_table();

class Table {
 public:
  explicit Table(std::vector<Column> columns);

  void add(std::vector<Cell> row);
  std::size_t rows() const { return row_cells_.size(); }

  // A row written cell by cell straight into the table: begin_row(), then for
  // each cell its pieces appended and end_cell(); or cell(). The style must
  // outlive the table.
  void begin_row();
  // Text as it is, colour sequences included.
  void append(std::string_view text);
  // Text from the platform or an agent, through the terminal-safe filter
  // (append_safe_text).
  void append_safe(std::string_view text);
  // The text of the cell being written, so far.
  std::string_view cell_so_far() const { return std::string_view(blocks_.back()).substr(cell_start_); }
  void end_cell(std::string_view style = {}, bool pad_inside = true);
  void cell(std::string_view text, std::string_view style = {}, bool pad_inside = true) {
    append(text);
    end_cell(style, pad_inside);
  }

  // Leaves a column out of what is printed (its cells stay stored), for a
  // column that turns out to be empty once every row is in.
  void hide(std::size_t column);

  // The resolved width of a column (after fitting), and the sum over the
  // columns printed.
  std::size_t width(std::size_t column) const;
  std::size_t total_width() const;

  // The header line, a rule of `rule` "─" characters, and the rows, each
  // line ending in "\n".
  std::string render(const TableStyle& style, std::size_t rule) const;
  // The same into `out`, handing it to `flush` (which empties it) each time
  // it holds a good block, so a long table is written as it is made.
  void render(std::string& out, const TableStyle& style, std::size_t rule,
              const std::function<void(std::string&)>& flush) const;
  // The rows alone.
  void render_rows(std::string& out, const TableStyle& style) const;

 private:
  // The cells' texts live in a few large blocks, each row whole in one, and
  // each cell's place in eight bytes: a list of thousands of rows costs a
  // few allocations and little memory beyond its text, and nothing already
  // stored is copied again as the table grows.
  struct Stored {
    std::uint32_t size;
    std::uint16_t len;   // visible length, at most 65535 (wider than any column)
    std::uint8_t style;  // in styles_
    bool pad_inside;
  };
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;
  std::vector<bool> hidden_;
  std::vector<std::string_view> styles_{std::string_view()};
  std::vector<std::string> blocks_;
  // The cells' places, in chunks of 8,192 (64 KiB) that never move.
  static constexpr std::size_t CELL_CHUNK = 8192;
  std::vector<std::unique_ptr<Stored[]>> cell_chunks_;
  std::size_t cell_count_ = 0;
  const Stored& stored(std::size_t i) const { return cell_chunks_[i / CELL_CHUNK][i % CELL_CHUNK]; }
  // Per row only its number of cells, and per block the first row it holds:
  // rows are laid out in order, so where each begins follows from these.
  std::vector<std::uint32_t> row_cells_;
  std::vector<std::size_t> block_rows_;
  std::size_t cell_start_ = 0;  // where the cell being written began in its block
  // The width of the cell being written, known from its pieces as they are
  // appended, and how many of its bytes that covers: a piece whose width
  // depends on its neighbours (one with a colour sequence, which may be cut
  // across pieces) leaves its bytes out, and end_cell then measures the
  // whole cell instead.
  std::size_t known_width_ = 0;
  std::size_t known_bytes_ = 0;
  // Where the next row to print begins.
  struct Cursor {
    std::size_t row = 0, cell = 0, block = 0, at = 0;
  };
  // The widths a render uses, and per column the most code points a cell
  // shows (cut beyond that); without a fit, the table's own widths.
  struct Layout {
    std::vector<std::size_t> widths;
    std::vector<std::size_t> caps;  // empty: nothing is cut
  };
  Layout layout(const TableStyle& style) const;
  std::uint8_t style_id(std::string_view style);
  void write_header(std::string& o, const Layout& l, const TableStyle& style, std::size_t rule) const;
  void write_row(std::string& o, const Layout& l, Cursor& at, const TableStyle& style) const;
  void write_cell(std::string& o, const Layout& l, std::size_t col, bool first, std::string_view text,
                  std::size_t len, std::string_view style, bool inside, bool header) const;
};

// n box-drawing "─" characters.
std::string rule_line(std::size_t n);

}  // namespace kiv
