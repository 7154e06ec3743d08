#pragma once
// Small text helpers: URL decoding, sizes for people, ASCII case, UTF-8
// validity, splitting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivsim {

// %XX decoding; with plus_is_space a "+" is a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// "12.3 KB" style (decimal units).
std::string human_size(std::uint64_t bytes);

// Lower-cased ASCII.
std::string lower(std::string_view text);

// Valid UTF-8?
bool valid_utf8(std::string_view bytes);

// Splits at `sep`, keeping empty pieces.
std::vector<std::string> split(std::string_view text, char sep);

}  // namespace kivsim
