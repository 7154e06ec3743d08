#pragma once
// Small documents (one record of a list, one event of a stream, the config,
// most answers) are read without simdjson's library: loading it and the C++
// runtime it needs costs about 2 ms, more than the parse of a small answer
// and most of a short command's own time. This reader writes the very tape
// simdjson writes, so the views over it cannot tell the two apart. It takes
// only what it is sure of: plain JSON within a modest depth, valid UTF-8,
// numbers that fit 64 bits. Everything else (errors included) is left to
// simdjson, which then decides exactly as before.
#include <cstddef>
#include <string_view>

namespace simdjson::dom {
class document;
}

namespace kiv {

// Texts up to this size go to the small reader first; above it simdjson's
// speed pays for its loading.
inline constexpr std::size_t JSON_SMALL_TEXT = 64 * 1024;

// Fills `doc` with the tape of `text` and returns true, or returns false
// (leaving `doc` to be overwritten) when the text is not one this reader
// takes.
bool parse_small_tape(std::string_view text, simdjson::dom::document& doc);

// Whether two parsed documents hold the same tape and the same strings (what
// the tests and the fuzz target hold the small reader to against simdjson).
bool same_tape(const simdjson::dom::document& a, const simdjson::dom::document& b);

}  // namespace kiv
