#pragma once
// The pieces of the exact texts the tests expect: terminal styles spelled out
// as the bytes a terminal receives, and small builders. They are written here
// rather than taken from the program's own constants, so that a change to
// those shows up as a failing test.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivtest::expected {

inline const std::string RESET = "\x1b[0m", BOLD = "\x1b[1m", DIM = "\x1b[2m", RED = "\x1b[31m",
                         GREEN = "\x1b[32m", YELLOW = "\x1b[33m", CYAN = "\x1b[36m", WHITE = "\x1b[37m",
                         AMBER = "\x1b[38;5;214m", GRAY = "\x1b[38;5;240m";
// Clears the screen and puts the cursor home.
inline const std::string CLEAR = "\x1b[2J\x1b[H";
// The mark of a success line.
inline const std::string TICK = GREEN + "✓" + RESET;
// U+REPLACEMENT CHARACTER, what the terminal-safe filter shows for a control byte.
inline const std::string FFFD = "\xEF\xBF\xBD";

// A styled span: the style, the text, then the reset.
inline std::string c(std::string_view style, std::string_view text) {
  return std::string(style).append(text).append(RESET);
}

// n spaces.
inline std::string sp(std::size_t n) { return std::string(n, ' '); }

// n box-drawing "─" characters.
inline std::string rule(std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += "─";
  return r;
}

}  // namespace kivtest::expected
