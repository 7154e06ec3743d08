#include "util/table.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {
TableStyle coloured_table{"  ", DIM, GRAY, true};
std::size_t fit_width = 0;
}  // namespace
const TableStyle& COLOURED_TABLE = coloured_table;

void fit_tables_to(std::size_t columns) { fit_width = columns; }
std::size_t table_fit_width() { return fit_width; }

void restyle_coloured_table() {
  coloured_table.header_style = DIM;
  coloured_table.rule_style = GRAY;
}

namespace {

// A block of output worth one write; a table longer than this goes out in
// blocks while the rest is still being laid out.
constexpr std::size_t TABLE_BLOCK = 64u << 10;

}  // namespace

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)), hidden_(columns_.size(), false) {
  widths_.reserve(columns_.size());
  for (const auto& c : columns_) widths_.push_back(c.fit ? std::min(c.width, TABLE_MAX_WIDTH) + c.extra : c.width);
}

std::uint8_t Table::style_id(std::string_view style) {
  if (style.empty()) return 0;
  // A row's styles are mostly the same few constants: the same text at the
  // same place is found without comparing the bytes.
  for (std::size_t i = 1; i < styles_.size(); ++i)
    if (styles_[i].data() == style.data() && styles_[i].size() == style.size()) return static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < styles_.size(); ++i)
    if (styles_[i] == style) return static_cast<std::uint8_t>(i);
  if (styles_.size() > std::numeric_limits<std::uint8_t>::max()) throw std::length_error("too many cell styles");
  styles_.push_back(style);
  return static_cast<std::uint8_t>(styles_.size() - 1);
}

namespace {

// Blocks this large belong to a long table, which fills each of them before
// it starts the next.
constexpr std::size_t PREFAULT_BLOCK = 64u << 10;

// Maps the whole pages of a fresh block in one call instead of taking one
// page fault per page as the rows arrive, each costly on a virtual machine:
// table_perftest.cc times the two, and bench/ab.py shows the difference on a
// list of 10,000 agents. Only a hint: a kernel without it (before Linux 5.14)
// refuses it and the pages fault in one by one.
void prefault(const char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + size) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data, (void)size;
#endif
}

}  // namespace

void Table::begin_row() {
  // A new block when the last one is mostly used: the blocks start small, for
  // the many short tables, and grow to a fixed size, for the few long ones.
  if (blocks_.empty() || blocks_.back().size() > blocks_.back().capacity() / 4 * 3) {
    const std::size_t size = blocks_.empty() ? 4096 : std::min<std::size_t>(blocks_.back().capacity() * 2, 256u << 10);
    blocks_.emplace_back().reserve(size);
    if (size >= PREFAULT_BLOCK) prefault(blocks_.back().data(), size);
    block_rows_.push_back(row_cells_.size());
  }
  row_cells_.push_back(0);
  cell_start_ = blocks_.back().size();
  known_width_ = known_bytes_ = 0;
}

void Table::append(std::string_view text) {
  blocks_.back().append(text);
  if (text.find('\x1b') == std::string_view::npos) {
    known_width_ += cp_len(text);
    known_bytes_ += text.size();
  }
}

void Table::append_safe(std::string_view text) {
  std::string& block = blocks_.back();
  const std::size_t before = block.size();
  known_width_ += append_safe_text(block, text);
  known_bytes_ += block.size() - before;
}

void Table::end_cell(std::string_view style, bool pad_inside) {
  const std::string& block = blocks_.back();
  if (block.size() - cell_start_ > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("cell too large");
  const std::size_t i = row_cells_.back()++;
  const std::string_view text = std::string_view(block).substr(cell_start_);
  const std::size_t len = known_bytes_ == text.size() ? known_width_ : visible_len(text);
  if (i < columns_.size() && columns_[i].fit) {
    widths_[i] = std::max(widths_[i], std::min(len, TABLE_MAX_WIDTH) + columns_[i].extra);
  }
  if (cell_count_ % CELL_CHUNK == 0) {
    cell_chunks_.push_back(std::make_unique_for_overwrite<Stored[]>(CELL_CHUNK));
    // Only a table that filled a chunk is long enough to fill the next.
    if (cell_chunks_.size() > 1) {
      prefault(reinterpret_cast<const char*>(cell_chunks_.back().get()), sizeof(Stored) * CELL_CHUNK);
    }
  }
  cell_chunks_.back()[cell_count_++ % CELL_CHUNK] =
      Stored{static_cast<std::uint32_t>(text.size()), static_cast<std::uint16_t>(std::min<std::size_t>(len, 65535)),
             style_id(style), pad_inside};
  cell_start_ = block.size();
  known_width_ = known_bytes_ = 0;
}

void Table::add(std::vector<Cell> row) {
  begin_row();
  for (const Cell& c : row) cell(c.text, c.style, c.pad_inside);
}

void Table::hide(std::size_t column) { hidden_.at(column) = true; }

std::size_t Table::width(std::size_t column) const { return widths_.at(column); }

std::size_t Table::total_width() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < widths_.size(); ++i)
    if (!hidden_[i]) n += widths_[i];
  return n;
}

Table::Layout Table::layout(const TableStyle& style) const {
  Layout l{widths_, {}};
  if (fit_width == 0) return l;
  const std::size_t n = columns_.size();
  // Per column the widest cell, over every row.
  std::vector<std::size_t> longest(n, 0);
  for (std::size_t row = 0, cell = 0; row < row_cells_.size(); cell += row_cells_[row++]) {
    for (std::size_t i = 0; i < row_cells_[row] && i < n; ++i)
      longest[i] = std::max<std::size_t>(longest[i], stored(cell + i).len);
  }
  // What a column takes on the widest line: its padded width, a cell that
  // pushes past it, or its header. A free-text column with a content width
  // `content` (its cells cut to it) takes that and its gap.
  std::vector<std::size_t> header(n), gap(n), content(n), least(n);
  auto taken = [&](std::size_t i, std::size_t width, std::size_t cells) {
    const Column& c = columns_[i];
    return std::max(c.pad ? std::max(width, cells) : cells, c.pad_header ? std::max(width, header[i]) : header[i]);
  };
  std::size_t line = cp_len(style.indent);
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (hidden_[i]) continue;
    const Column& c = columns_[i];
    header[i] = cp_len(c.header);
    gap[i] = c.fit ? c.extra : 0;
    content[i] = c.pad ? std::max(widths_[i] - gap[i], longest[i]) : longest[i];
    least[i] = std::min(content[i], std::max(header[i], TABLE_MIN_CUT));
    if (!first) line += cp_len(c.sep);
    first = false;
    line += taken(i, widths_[i], longest[i]);
  }
  // The widest free-text column gives up width first, down to the next
  // widest, until the line fits or none can give more.
  while (line > fit_width) {
    std::size_t widest = n, next = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (hidden_[i] || !columns_[i].free_text || content[i] <= least[i]) continue;
      if (widest == n || content[i] >= content[widest]) {
        if (widest != n) next = std::max(next, content[widest]);
        widest = i;
      } else {
        next = std::max(next, content[i]);
      }
    }
    if (widest == n) break;
    const std::size_t i = widest;
    const std::size_t before = taken(i, l.widths[i], std::min(longest[i], content[i]));
    const std::size_t step = std::max<std::size_t>(
        1, std::min(line - fit_width, content[i] - std::max(next, least[i])));
    content[i] -= step;
    l.widths[i] = content[i] + gap[i];
    line = line - before + taken(i, l.widths[i], std::min(longest[i], content[i]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (hidden_[i] || !columns_[i].free_text || content[i] >= longest[i]) continue;
    if (l.caps.empty()) l.caps.assign(n, std::numeric_limits<std::size_t>::max());
    l.caps[i] = content[i];
  }
  return l;
}

void Table::write_cell(std::string& o, const Layout& l, std::size_t col, bool first, std::string_view text,
                       std::size_t len, std::string_view style, bool inside, bool header) const {
  const Column& c = columns_[col];
  const std::size_t w = l.widths[col];
  const bool cut = !header && !l.caps.empty() && len > l.caps[col];
  if (cut) len = l.caps[col];
  const bool pad = header ? c.pad_header : c.pad;
  const std::size_t fill = pad && len < w ? w - len : 0;
  if (!first) o += c.sep;
  if (!style.empty()) o += style;
  if (c.right) o.append(fill, ' ');
  if (cut) {
    append_cut_visible(o, text, len);
  } else {
    o += text;
  }
  if (!style.empty() && !inside) {
    o += RESET;
    if (!c.right) o.append(fill, ' ');
    return;
  }
  if (!c.right) o.append(fill, ' ');
  if (!style.empty()) o += RESET;
}

void Table::write_row(std::string& o, const Layout& l, Cursor& at, const TableStyle& style) const {
  if (at.block + 1 < block_rows_.size() && block_rows_[at.block + 1] == at.row) {
    ++at.block;
    at.at = 0;
  }
  const std::string_view text = blocks_[at.block];
  const std::size_t n = row_cells_[at.row];
  o += style.indent;
  bool first_shown = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Stored& c = stored(at.cell + i);
    if (i < columns_.size() && !hidden_[i]) {
      write_cell(o, l, i, first_shown, text.substr(at.at, c.size), c.len, styles_[c.style], c.pad_inside, false);
      first_shown = false;
    }
    at.at += c.size;
  }
  at.cell += n;
  ++at.row;
  o += '\n';
}

void Table::render_rows(std::string& o, const TableStyle& style) const {
  const Layout l = layout(style);
  for (Cursor at; at.row < row_cells_.size();) write_row(o, l, at, style);
}

void Table::write_header(std::string& o, const Layout& l, const TableStyle& style, std::size_t rule) const {
  if (!style.header) return;
  o += style.indent;
  if (!style.header_style.empty()) o += style.header_style;
  bool first_shown = true;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (hidden_[i]) continue;
    write_cell(o, l, i, first_shown, columns_[i].header, cp_len(columns_[i].header), {}, true, true);
    first_shown = false;
  }
  if (!style.header_style.empty()) o += RESET;
  o += '\n';
  if (style.rule) {
    // On a terminal the rule, too, stops at the window's edge.
    if (const std::size_t indent = cp_len(style.indent); fit_width != 0) {
      rule = std::min(rule, fit_width > indent ? fit_width - indent : 0);
    }
    o += style.indent;
    if (!style.rule_style.empty()) o += style.rule_style;
    o += rule_line(rule);
    if (!style.rule_style.empty()) o += RESET;
    o += '\n';
  }
}

std::string Table::render(const TableStyle& style, std::size_t rule) const {
  std::string o;
  // Enough to avoid regrowth for ordinary lists; beyond that it grows as needed.
  std::size_t text = 0;
  for (const auto& b : blocks_) text += b.size();
  const std::size_t guess = std::min<std::size_t>(text + cell_count_ * 12, 1u << 24);
  o.reserve(guess + rule * 3 + 256);
  const Layout l = layout(style);
  write_header(o, l, style, rule);
  for (Cursor at; at.row < row_cells_.size();) write_row(o, l, at, style);
  return o;
}

void Table::render(std::string& o, const TableStyle& style, std::size_t rule,
                   const std::function<void(std::string&)>& flush) const {
  o.reserve(o.size() + TABLE_BLOCK + 4096);
  const Layout l = layout(style);
  write_header(o, l, style, rule);
  for (Cursor at; at.row < row_cells_.size();) {
    write_row(o, l, at, style);
    if (o.size() >= TABLE_BLOCK) flush(o);
  }
}

std::string rule_line(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}

}  // namespace kiv
