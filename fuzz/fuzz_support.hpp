#pragma once
// What the fuzz targets share: splitting one input into several, a line
// source over bytes in memory, and the checks that hold for every piece of
// text the client writes to a terminal.
//
// A check that fails prints what it found and aborts, which libFuzzer records
// as a crash together with the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/sse.hpp"

namespace kiv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input that feeds several readers at once is written as its pieces
// separated by a line holding "%%", so that seed files stay readable. Always
// `n` pieces; the missing ones are empty and the last takes the rest.
inline std::vector<std::string_view> pieces(std::string_view in, std::size_t n) {
  constexpr std::string_view SEP = "\n%%\n";
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const std::size_t at = in.find(SEP);
    if (at == std::string_view::npos) break;
    out.push_back(in.substr(0, at));
    in.remove_prefix(at + SEP.size());
  }
  out.push_back(in);
  out.resize(n);
  return out;
}

[[noreturn]] inline void fail(const char* what, std::string_view text, std::size_t at) {
  std::fprintf(stderr, "fuzz check failed: %s at byte %zu of %zu\n", what, at, text.size());
  const std::size_t from = at > 32 ? at - 32 : 0;
  std::fprintf(stderr, "  around: ");
  for (std::size_t i = from; i < text.size() && i < at + 32; ++i) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(text[i]));
  std::fprintf(stderr, "\n");
  std::abort();
}

#define FUZZ_CHECK(cond, what, text, at) \
  do {                                   \
    if (!(cond)) ::kiv::fuzz::fail(what, text, at); \
  } while (0)

// Length of the valid UTF-8 sequence at `i` (shortest form, no surrogates,
// at most U+10FFFF) and its code point; 0 when the bytes there are not one.
// Written apart from the client's own decoder so that the two check each
// other.
inline std::size_t utf8_at(std::string_view t, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
  const unsigned char c = b(0);
  std::size_t n;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > t.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

inline bool valid_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp;
    const std::size_t n = utf8_at(t, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Code points that would let text drive a terminal or reorder what is shown.
inline bool steering(char32_t cp) {
  return cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

struct TerminalRules {
  bool line_breaks = true;  // "\n" (and "\r\n") may appear
  bool tabs = true;
  bool colours = true;      // the client's own colour sequences (ESC [ digits ; m)
};

// Text written to a terminal: valid UTF-8, and no control character except
// those the rules allow. With `colours`, the client's own SGR sequences are
// skipped; any other ESC fails.
inline void check_terminal_safe(std::string_view t, TerminalRules rules = {}) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == 0x1B && rules.colours && i + 1 < t.size() && t[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == ';')) ++j;
      if (j < t.size() && t[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    if (c < 0x20) {
      const bool ok = (c == '\n' && rules.line_breaks) || (c == '\t' && rules.tabs) ||
                      (c == '\r' && rules.line_breaks && i + 1 < t.size() && t[i + 1] == '\n');
      FUZZ_CHECK(ok, "a control character reaches the terminal", t, i);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_at(t, i, cp);
    FUZZ_CHECK(n != 0, "invalid UTF-8 reaches the terminal", t, i);
    FUZZ_CHECK(!steering(cp), "DEL, a C1 control or a bidi override reaches the terminal", t, i);
    i += n;
  }
}

// The lines of bytes in memory, split as an HTTP answer's lines are: at each
// "\n", a last line without one counts.
class MemoryLines final : public LineSource {
 public:
  explicit MemoryLines(std::string_view text) : text_(text) {}
  bool next_line(std::string& line) override {
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    line.assign(text_.substr(pos_, end - pos_));
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace kiv::fuzz
