#pragma once
// The byte scans on the path every event of a live stream takes (its line,
// its JSON text, its keys, the text it shows), sixteen bytes at a time where
// the machine has SSE2. Each has a plain form it must agree with, and
// scan_perftest.cc beside it times the two on a burst of events
// (bench/sse_server.py's): built on request with
// `cmake --build build --target perftests`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kiv {

// What one look over a JSON text finds before it is parsed.
struct TextTraits {
  // A byte from 0x1A to 0x1F. JSON has them nowhere unescaped, but the
  // parser's sixteen-byte string scan lets them through (it stops at bytes
  // below 0x1A only), so they are looked for apart.
  bool late_control = false;
  // A byte of 0x80 or more: only such text needs its UTF-8 checked.
  bool non_ascii = false;
  // A backslash: with a byte of 0x80 or more, what may make a lone
  // surrogate in a string (a "\udc00" escape, or its bytes as they are).
  bool backslash = false;
};
TextTraits text_traits(std::string_view text);

// The lines of a text, each without its "\n" (a last line without one
// counts), taken one by one. The line feeds of sixty-four bytes are found at
// once and kept as bits: a line costs a few instructions however short it
// is, where most lines of an event stream (ids, event names) are shorter
// than what a call to memchr costs.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text = {}) : text_(text) {}
  // Whether every line has been taken.
  bool done() const { return pos_ == text_.size(); }
  // The next line; false when every line has been taken.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;         // where the next line starts
  std::size_t chunk_ = 0;       // the first byte of the bits in `feeds_`
  std::size_t next_chunk_ = 0;  // the first byte not yet looked at
  std::uint64_t feeds_ = 0;     // the line feeds from chunk_ on not yet taken, a bit each
};

// How many bytes at the start of the text are printable ASCII (0x20 to
// 0x7E), with `breaks` "\n" and "\t" too: the run the terminal-safe filter
// copies as it stands.
std::size_t plain_run(std::string_view text, bool breaks);

// Whether two keys are the same. Keys are short: up to sixteen bytes are
// compared in two loads of each, which cost less than a call to memcmp.
// Inline: a lookup compares a key with each name it looks for.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16) {
    return word(a.data(), std::uint64_t{}) == word(b.data(), std::uint64_t{}) &&
           word(a.data() + n - 8, std::uint64_t{}) == word(b.data() + n - 8, std::uint64_t{});
  }
  if (n >= 4 && n < 8) {
    return word(a.data(), std::uint32_t{}) == word(b.data(), std::uint32_t{}) &&
           word(a.data() + n - 4, std::uint32_t{}) == word(b.data() + n - 4, std::uint32_t{});
  }
  return a == b;
}

}  // namespace kiv
