#include "util/utf8.hpp"

namespace kiv {

namespace {
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t cp_len(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !is_cont(c);
  return n;
}

std::string cp_cut(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_cont(static_cast<unsigned char>(text[i]))) {
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::string ljust(std::string_view text, std::size_t width) {
  std::string s(text);
  const std::size_t len = cp_len(text);
  if (len < width) s.append(width - len, ' ');
  return s;
}

std::string rjust(std::string_view text, std::size_t width) {
  const std::size_t len = cp_len(text);
  std::string s;
  if (len < width) s.assign(width - len, ' ');
  s.append(text);
  return s;
}

std::string utf8_repair(std::string_view b) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // A maximal valid prefix of a broken sequence becomes one replacement.
    std::size_t j = 1;
    for (; j <= need && i + j < b.size(); ++j) {
      const auto d = static_cast<unsigned char>(b[i + j]);
      const unsigned l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (d < l || d > h) break;
    }
    if (j == need + 1) {
      out.append(b.substr(i, need + 1));
    } else {
      out.append(kReplacement);
    }
    i += j;
  }
  return out;
}

}  // namespace kiv
