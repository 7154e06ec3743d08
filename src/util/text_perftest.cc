// Times two paths of text.cpp that table cells take, byte loops both,
// against forms that go eight bytes at a time, on the cells of a list of
// 10,000 agents (as bench/agents_server.py serves it): visible_len (which
// measures a cell written with colour sequences), and append_safe_text (which
// fills and counts the cells from the platform) against a scan that passes
// plain ASCII over a word at a time. A whole list of 10,000 agents (bench/ab.py --instructions) shows how
// little either would save.
//
// Built on request: cmake --build build --target text_perftest
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/perftest.hpp"
#include "util/text.hpp"

namespace {

using namespace kiv;

// visible_len counting eight bytes at a time (the last few zero-padded):
// the continuation bytes (10xxxxxx) of text without an ESC byte; text with
// one goes to visible_len. The same result.
[[gnu::noinline]] std::size_t wordwise_visible_len(std::string_view t) {
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u, ESC_BYTES = 0x1b * ONES;
  std::size_t continuation = 0;
  for (std::size_t i = 0; i < t.size(); i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, t.data() + i, std::min<std::size_t>(8, t.size() - i));
    const std::uint64_t esc = x ^ ESC_BYTES;
    if (((esc - ONES) & ~esc & HIGH) != 0) return visible_len(t);
    // Each marked byte holds 0 or 1; the multiply sums them into the top byte.
    continuation += static_cast<std::size_t>((((x & ~(x << 1) & HIGH) >> 7) * ONES) >> 56);
  }
  return t.size() - continuation;
}

// Whether any of eight bytes is a control character or not printable ASCII.
bool any_unprintable(std::uint64_t x) {
  constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  const std::uint64_t below_space = (x - 0x20 * ONES) & ~x & HIGH;
  const std::uint64_t del_or_high = ((x + ONES) | x) & HIGH;
  return (below_space | del_or_high) != 0;
}

// append_safe_text with its plain ASCII start passed over eight bytes at a
// time; the same output.
[[gnu::noinline]] std::size_t wordwise_append_safe_text(std::string& o, std::string_view t) {
  std::size_t i = 0;
  for (std::uint64_t x; i + 8 <= t.size(); i += 8) {
    std::memcpy(&x, t.data() + i, 8);
    if (any_unprintable(x)) break;
  }
  o.append(t.substr(0, i));
  return i + append_safe_text(o, t.substr(i));
}

}  // namespace

int main() {
  std::vector<std::string> cells;
  for (int i = 0; i < 10000; ++i)
    for (auto& c : perftest::agent_cells(i)) cells.push_back(std::move(c));
  constexpr int ROUNDS = 30;

  for (const auto& c : cells) {
    if (visible_len(c) != wordwise_visible_len(c)) return std::puts("visible_len: the forms differ"), 1;
    std::string a, b;
    if (append_safe_text(a, c) != wordwise_append_safe_text(b, c) || a != b) return std::puts("append_safe_text: the forms differ"), 1;
  }

  auto count = [&](std::size_t (*len)(std::string_view)) {
    return perftest::best_ms(ROUNDS, [&] {
      std::size_t n = 0;
      for (const auto& c : cells) n += len(c);
      perftest::keep(n);
    });
  };
  perftest::report("visible_len, 120,000 cells", "byte loop", count(visible_len), "word-wide",
                   count(wordwise_visible_len));

  std::string out;
  out.reserve(8u << 20);
  auto filter = [&](std::size_t (*append)(std::string&, std::string_view)) {
    return perftest::best_ms(ROUNDS, [&] {
      out.clear();
      for (const auto& c : cells) append(out, c);
      perftest::keep(out.size());
    });
  };
  perftest::report("append_safe_text, 120,000 cells", "byte loop", filter(append_safe_text), "word-wide",
                   filter(wordwise_append_safe_text));
  return 0;
}
