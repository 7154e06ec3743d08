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
}  // namespace
const TableStyle& COLOURED_TABLE = coloured_table;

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
  for (std::size_t i = 1; i < styles_.size(); ++i)
    if (styles_[i] == style) return static_cast<std::uint8_t>(i);
  if (styles_.size() > std::numeric_limits<std::uint8_t>::max()) throw std::length_error("too many cell styles");
  styles_.push_back(style);
  return static_cast<std::uint8_t>(styles_.size() - 1);
}

namespace {

// Blocks this large belong to a long table, which fills each of them before
// it starts the next.
constexpr std::size_t kPrefaultBlock = 64u << 10;

// Maps the whole pages of a fresh block in one call instead of taking one
// page fault per page as the rows arrive, each costly on a virtual machine
// (bench/ab.py, a list of 10,000 agents, shows the difference). Only a hint:
// a kernel without it (before Linux 5.14) refuses it and the pages fault in
// one by one.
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
    if (size >= kPrefaultBlock) prefault(blocks_.back().data(), size);
    block_rows_.push_back(row_cells_.size());
  }
  row_cells_.push_back(0);
  cell_start_ = blocks_.back().size();
}

void Table::end_cell(std::string_view style, bool pad_inside) {
  const std::string& block = blocks_.back();
  if (block.size() - cell_start_ > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("cell too large");
  const std::size_t i = row_cells_.back()++;
  const std::string_view text = std::string_view(block).substr(cell_start_);
  const std::size_t len = visible_len(text);
  if (i < columns_.size() && columns_[i].fit) {
    widths_[i] = std::max(widths_[i], std::min(len, TABLE_MAX_WIDTH) + columns_[i].extra);
  }
  if (cell_count_ % kCellChunk == 0) {
    cell_chunks_.push_back(std::make_unique_for_overwrite<Stored[]>(kCellChunk));
    // Only a table that filled a chunk is long enough to fill the next.
    if (cell_chunks_.size() > 1) {
      prefault(reinterpret_cast<const char*>(cell_chunks_.back().get()), sizeof(Stored) * kCellChunk);
    }
  }
  cell_chunks_.back()[cell_count_++ % kCellChunk] =
      Stored{static_cast<std::uint32_t>(text.size()), static_cast<std::uint16_t>(std::min<std::size_t>(len, 65535)),
             style_id(style), pad_inside};
  cell_start_ = block.size();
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

void Table::write_cell(std::string& o, std::size_t col, bool first, std::string_view text, std::size_t len,
                       std::string_view style, bool inside, bool header) const {
  const Column& c = columns_[col];
  const std::size_t w = widths_[col];
  const bool pad = header ? c.pad_header : c.pad;
  const std::size_t fill = pad && len < w ? w - len : 0;
  if (!first) o += c.sep;
  if (!style.empty()) o += style;
  if (c.right) o.append(fill, ' ');
  if (!style.empty() && !inside) {
    o += text;
    o += RESET;
    if (!c.right) o.append(fill, ' ');
    return;
  }
  o += text;
  if (!c.right) o.append(fill, ' ');
  if (!style.empty()) o += RESET;
}

void Table::write_row(std::string& o, Cursor& at, const TableStyle& style) const {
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
      write_cell(o, i, first_shown, text.substr(at.at, c.size), c.len, styles_[c.style], c.pad_inside, false);
      first_shown = false;
    }
    at.at += c.size;
  }
  at.cell += n;
  ++at.row;
  o += '\n';
}

void Table::render_rows(std::string& o, const TableStyle& style) const {
  for (Cursor at; at.row < row_cells_.size();) write_row(o, at, style);
}

void Table::write_header(std::string& o, const TableStyle& style, std::size_t rule) const {
  if (!style.header) return;
  o += style.indent;
  if (!style.header_style.empty()) o += style.header_style;
  bool first_shown = true;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (hidden_[i]) continue;
    write_cell(o, i, first_shown, columns_[i].header, cp_len(columns_[i].header), {}, true, true);
    first_shown = false;
  }
  if (!style.header_style.empty()) o += RESET;
  o += '\n';
  if (style.rule) {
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
  write_header(o, style, rule);
  render_rows(o, style);
  return o;
}

void Table::render(std::string& o, const TableStyle& style, std::size_t rule,
                   const std::function<void(std::string&)>& flush) const {
  o.reserve(o.size() + TABLE_BLOCK + 4096);
  write_header(o, style, rule);
  for (Cursor at; at.row < row_cells_.size();) {
    write_row(o, at, style);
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
