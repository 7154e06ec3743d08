#pragma once
// Widths, cuts and padding count code points, never bytes, so that names in
// any script line up in the tables.
#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// Number of code points in valid UTF-8 text (continuation bytes are not counted).
std::size_t cp_len(std::string_view text);

// The first n code points of the text.
std::string cp_cut(std::string_view text, std::size_t n);

// Plain left/right justification to a width in code points; never cuts.
std::string ljust(std::string_view text, std::size_t width);
std::string rjust(std::string_view text, std::size_t width);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);

}  // namespace kiv
