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
// The same, as a view into `text`.
std::string_view cp_prefix(std::string_view text, std::size_t n);

// Plain left/right justification to a width in code points; never cuts.
std::string ljust(std::string_view text, std::size_t width);
std::string rjust(std::string_view text, std::size_t width);

// The length (1 to 4) of the valid UTF-8 sequence at the start of `bytes`
// (not empty), with its code point in `cp`; 0 when the bytes there are not
// one, with `prefix` set to how many of them begin a sequence that breaks
// off (at least 1): that many become one replacement character.
std::size_t utf8_sequence(std::string_view bytes, char32_t* cp = nullptr, std::size_t* prefix = nullptr);

// Whether the text is valid UTF-8 (runs of ASCII are checked eight bytes at
// a time, so valid text costs little to confirm).
bool utf8_valid(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);

}  // namespace kiv
