#pragma once
// Builders for the exact texts the renderer tests expect.
#include <string>
#include <string_view>

#include "util/style.hpp"

namespace kiv::testing_text {

inline std::string sp(std::size_t n) { return std::string(n, ' '); }

// A coloured span: the style, the text, then the reset.
inline std::string c(const char* style, std::string_view t) { return style + std::string(t) + RESET; }

// n box-drawing "─" characters.
inline std::string rule(std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += "─";
  return r;
}

}  // namespace kiv::testing_text
