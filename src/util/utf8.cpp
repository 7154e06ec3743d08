#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "util/scan.hpp"

namespace kiv {

namespace {
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t cp_len(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !is_cont(c);
  return n;
}

std::string_view cp_prefix(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;  // a code point takes at least a byte
  // A run of printable ASCII is a code point a byte.
  std::size_t seen = plain_run(text.substr(0, n), true);
  for (std::size_t i = seen; i < text.size(); ++i) {
    if (!is_cont(static_cast<unsigned char>(text[i]))) {
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string cp_cut(std::string_view text, std::size_t n) { return std::string(cp_prefix(text, n)); }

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

std::size_t utf8_sequence(std::string_view b, char32_t* cp, std::size_t* prefix) {
  const auto c = static_cast<unsigned char>(b[0]);
  if (prefix) *prefix = 1;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  std::size_t need;
  char32_t value;
  unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t j = 1;
  for (; j <= need && j < b.size(); ++j) {
    const auto d = static_cast<unsigned char>(b[j]);
    if (d < (j == 1 ? lo : 0x80u) || d > (j == 1 ? hi : 0xBFu)) break;
    value = (value << 6) | (d & 0x3F);
  }
  if (j == need + 1) {
    if (cp) *cp = value;
    return j;
  }
  if (prefix) *prefix = j;  // a maximal valid beginning: one replacement
  return 0;
}

bool utf8_valid(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const auto ascii_word = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    return (w & 0x8080808080808080ULL) == 0;
  };
  std::size_t i = 0;
  while (i < b.size()) {
    while (i + 8 <= b.size() && ascii_word(i)) i += 8;
    if (i >= b.size()) break;
    // Fewer than eight bytes left: all ASCII when the word that ends the
    // text is (what came before `i` is checked already).
    if (i + 8 > b.size() && b.size() >= 8 && ascii_word(b.size() - 8)) break;
    if (p[i] < 0x80) {  // the short rest of an ASCII run
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(b.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_repair(std::string_view b) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t broken = 1;
    if (const std::size_t n = utf8_sequence(b.substr(i), nullptr, &broken)) {
      out.append(b.substr(i, n));
      i += n;
    } else {
      out.append(REPLACEMENT);
      i += broken;
    }
  }
  return out;
}

}  // namespace kiv
