/*
 * Builds the small styled strings of the views: marks and headings go through styled, which
 * reserves room and lets append_styled write style, text and reset, so that no colour runs on past
 * its piece, while field_line lays out plain text.
 */
#include "util/view.hpp"

#include "util/style.hpp"
#include "util/utf8.hpp"

namespace kiv {

std::string styled(std::string_view style, std::string_view text) {
  std::string s;
  s.reserve(style.size() + text.size() + 4);
  append_styled(s, style, [&](std::string& o) { o.append(text); });
  return s;
}

std::string tick() { return styled(GREEN, TICK); }

std::string cross() { return styled(RED, CROSS); }

std::string warning_mark() { return styled(YELLOW, "Warning:"); }

std::string heading(std::string_view text) { return styled(std::string(AMBER) + BOLD, text); }

std::string section_title(std::string_view text) { return "\n  " + heading(text) + "\n\n"; }

std::string field_line(std::string_view label, std::size_t width, std::string_view value) {
  std::string s = "  " + ljust(label, width);
  s.push_back(' ');
  s.append(value);
  s.push_back('\n');
  return s;
}

}  // namespace kiv
