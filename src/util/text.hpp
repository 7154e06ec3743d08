#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Text from the platform made safe for a table cell or a field line: control
// characters (ESC above all) can no longer move the cursor or rewrite the
// screen. Ordinary text comes back byte for byte.
std::string safe_text(std::string_view text);

// Percent-encoding: UTF-8 bytes as %XX, letters, digits and "_.-~/" kept.
std::string percent_encode(std::string_view text);
// The same for a value that must stay one path segment ("/" encoded too).
std::string percent_encode_segment(std::string_view text);

// A time stamp shown as its first 19 characters with "T" replaced by a blank.
std::string fmt_timestamp(std::string_view iso);

// Decimal units: 1500 gives "1.5 KB".
std::string _fmt_size(std::int64_t n);

// Digits grouped by commas: 1234567 gives "1,234,567".
std::string group_thousands(std::int64_t n);

// printf-style fixed-point text with the given number of decimals.
std::string fixed(double v, int decimals);

// Padding to a visible width in which ANSI colour sequences count zero.
std::size_t visible_len(std::string_view text);
std::string _pad(std::string_view text, std::size_t width);

std::string lower(std::string_view text);
std::string strip(std::string_view text);  // leading and trailing white space
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// "?a=b&c=d" from the pairs that are present, in order; empty when none.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace kiv
