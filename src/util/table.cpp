#include "util/table.hpp"

#include <algorithm>

#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

const TableStyle COLOURED_TABLE{"  ", DIM, GRAY, true};

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {
  widths_.reserve(columns_.size());
  for (const auto& c : columns_) widths_.push_back(c.fit ? std::min(c.width, TABLE_MAX_WIDTH) + c.extra : c.width);
}

void Table::add(std::vector<Cell> row) {
  row_starts_.push_back(cells_.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Cell& c = row[i];
    const std::size_t len = visible_len(c.text);
    if (i < columns_.size() && columns_[i].fit) {
      const Column& col = columns_[i];
      widths_[i] = std::max(widths_[i], std::min(len, TABLE_MAX_WIDTH) + col.extra);
    }
    cells_.push_back(Stored{text_.size(), c.text.size(), len, c.style, c.pad_inside});
    text_ += c.text;
  }
}

std::size_t Table::width(std::size_t column) const { return widths_.at(column); }

std::size_t Table::total_width() const {
  std::size_t n = 0;
  for (auto w : widths_) n += w;
  return n;
}

void Table::write_cell(std::string& o, std::size_t col, std::string_view text, std::size_t len,
                       std::string_view style, bool inside, bool header) const {
  const Column& c = columns_[col];
  const std::size_t w = widths_[col];
  const bool pad = header ? c.pad_header : c.pad;
  const std::size_t fill = pad && len < w ? w - len : 0;
  if (col > 0) o += c.sep;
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

void Table::render_rows(std::string& o, const TableStyle& style) const {
  const std::string_view text = text_;
  for (std::size_t r = 0; r < row_starts_.size(); ++r) {
    const std::size_t first = row_starts_[r];
    const std::size_t last = r + 1 < row_starts_.size() ? row_starts_[r + 1] : cells_.size();
    o += style.indent;
    for (std::size_t i = 0; first + i < last && i < columns_.size(); ++i) {
      const Stored& c = cells_[first + i];
      write_cell(o, i, text.substr(c.at, c.size), c.len, c.style, c.pad_inside, false);
    }
    o += '\n';
  }
}

std::string Table::render(const TableStyle& style, std::size_t rule) const {
  std::string o;
  // Enough to avoid regrowth for ordinary lists; beyond that it grows as needed.
  const std::size_t guess = std::min<std::size_t>(text_.size() + cells_.size() * 12, 1u << 24);
  o.reserve(guess + rule * 3 + 256);
  if (style.header) {
    std::string header;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      write_cell(header, i, columns_[i].header, cp_len(columns_[i].header), {}, true, true);
    }
    o += style.indent;
    if (!style.header_style.empty()) o += style.header_style;
    o += header;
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
  render_rows(o, style);
  return o;
}

std::string rule_line(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}

}  // namespace kiv
