#include "util/json_split.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

#include "util/json.hpp"

namespace kiv {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The splitter looks at a few bytes of the text only: inside an element, the
// quotes and brackets; inside a string, the quote and the backslash. Both
// searches go sixteen bytes at a time, the rest of the text being skipped,
// since a list is mostly the insides of its records. json_split_perftest.cc
// times the splitter against a byte loop, and bench/ab.py shows what it saves
// on a list of 10,000 agents (against a build with byte loops alone).
bool is_bracket_or_quote(char c) { return c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}'; }
bool ends_string_run(char c) { return c == '"' || c == '\\'; }

std::size_t find_bracket_or_quote(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i lower = _mm_set1_epi8(0x20);  // "[" and "]" fold onto "{" and "}"
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i folded = _mm_or_si128(v, lower);
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote),
                                     _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !is_bracket_or_quote(p[i])) ++i;
  return i;
}

std::size_t find_string_end(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !ends_string_run(p[i])) ++i;
  return i;
}

}  // namespace

std::string& JsonArraySplitter::buffer(std::size_t room) {
  if (state_ == State::Invalid) buf_.clear();
  buf_.reserve(buf_.size() + room);
  return buf_;
}

void JsonArraySplitter::invalid(std::string reason) {
  state_ = State::Invalid;
  error_ = std::move(reason);
  buf_.clear();
  pos_ = start_ = 0;
}

namespace {

// Where the quotes, backslashes and brackets of 64 bytes are, a bit each.
struct Block {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

Block block_at(const char* p) {
  Block b;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);  // "[" and "]" fold onto "{" and "}"
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i folded = _mm_or_si128(v, lower);
    const auto bits = [&](__m128i eq) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, quote));
    b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    b.open |= bits(_mm_cmpeq_epi8(folded, open));
    b.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const char c = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') b.quote |= bit;
    if (c == '\\') b.backslash |= bit;
    if ((c | 0x20) == '{') b.open |= bit;
    if ((c | 0x20) == '}') b.close |= bit;
  }
#endif
  return b;
}

// Bit i set when an odd number of the bits up to and including i are set:
// with the quotes' bits, the bytes inside strings (opening quotes included).
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// One wide step of the splitter inside a record, over the 64 bytes at p:
// with no backslash among them, the quotes alone tell which bytes are inside
// strings, and only the brackets outside strings are looked at one by one.
// Keeps the depth and whether the text is inside a string up to date, and
// says where the element ends when it ends in the block. A block with a
// backslash is left to the byte loops, nothing changed.
struct BlockStep {
  enum What : unsigned char { Backslash, Passed, Ended, TooDeep } what;
  std::size_t end = 0;  // with Ended: the offset just past the closing bracket
};

BlockStep step_block(const char* p, std::size_t& depth, bool& in_string) {
  const Block b = block_at(p);
  if (b.backslash != 0) return {BlockStep::Backslash};
  const std::uint64_t inside = prefix_xor(b.quote) ^ (in_string ? ~std::uint64_t{0} : 0);
  const std::uint64_t open = b.open & ~inside, close = b.close & ~inside;
  for (std::uint64_t all = open | close; all != 0; all &= all - 1) {
    const int at = __builtin_ctzll(all);
    if (open & (std::uint64_t{1} << at)) {
      if (++depth > JSON_MAX_DEPTH) return {BlockStep::TooDeep};
    } else if (--depth == 1) {
      in_string = false;
      return {BlockStep::Ended, static_cast<std::size_t>(at) + 1};
    }
  }
  in_string = (inside >> 63) != 0;
  return {BlockStep::Passed};
}

}  // namespace

bool JsonArraySplitter::next(std::size_t& begin, std::size_t& end) {
  const char* p = buf_.data();
  const std::size_t n = buf_.size();
  if (state_ == State::Start) {
    while (pos_ < n && is_space(p[pos_])) ++pos_;
    if (pos_ == n) return false;
    if (p[pos_] != '[') {
      state_ = State::NotArray;
      return false;
    }
    ++pos_;
    depth_ = 1;
    state_ = State::Array;
    expect_ = Expect::ElementOrClose;
  }
  if (state_ == State::Done) {
    // What follows the array may only be white space.
    for (; pos_ < n; ++pos_) {
      if (!is_space(p[pos_])) {
        invalid("not JSON");
        return false;
      }
    }
    return false;
  }
  if (state_ != State::Array) return false;

  auto element_ends = [&](std::size_t at) {
    begin = start_;
    end = at;
    in_element_ = false;
    expect_ = Expect::CommaOrClose;
  };
  auto too_deep = [&] {
    invalid("nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    return false;
  };

  while (pos_ < n) {
    if (!in_element_) {
      const char c = p[pos_];
      if (is_space(c)) {
        ++pos_;
        continue;
      }
      if (c == ']' && expect_ != Expect::Element) {
        ++pos_;
        depth_ = 0;
        state_ = State::Done;
        return next(begin, end);  // only white space may follow
      }
      if (expect_ == Expect::CommaOrClose) {
        if (c != ',') {
          invalid("not JSON");
          return false;
        }
        expect_ = Expect::Element;
        ++pos_;
        continue;
      }
      if (c == ',' || c == ']') {
        invalid("not JSON");
        return false;
      }
      in_element_ = true;
      start_ = pos_++;
      scalar_ = false;
      if (c == '{' || c == '[') {
        if (++depth_ > JSON_MAX_DEPTH) return too_deep();
      } else if (c == '"') {
        in_string_ = true;
      } else {
        scalar_ = true;  // a number or a literal: the reader judges its text
      }
      continue;
    }

    // Inside a record or list, 64 bytes at a time where no backslash
    // stands among them.
    std::size_t lim = n;
    if (!scalar_ && depth_ > 1 && pos_ + 64 <= n) {
      const BlockStep step = step_block(p + pos_, depth_, in_string_);
      switch (step.what) {
        case BlockStep::TooDeep:
          return too_deep();
        case BlockStep::Ended:
          pos_ += step.end;
          element_ends(pos_);
          return true;
        case BlockStep::Passed:
          pos_ += 64;
          continue;
        case BlockStep::Backslash:
          lim = pos_ + 64;  // the block is walked hit by hit below
          break;
      }
    }

    while (pos_ < lim && in_element_) {
      if (in_string_) {
        pos_ = find_string_end(p, pos_, lim);
        if (pos_ == lim) break;
        if (p[pos_] == '\\') {
          if (pos_ + 1 == n) return false;  // the escaped byte has not arrived
          pos_ += 2;
          continue;
        }
        in_string_ = false;
        ++pos_;
        if (depth_ == 1) {
          element_ends(pos_);
          return true;
        }
        continue;
      }
      if (scalar_) {
        const char c = p[pos_];
        if (is_space(c) || c == ',' || c == ']') {
          element_ends(pos_);
          return true;
        }
        ++pos_;
        continue;
      }
      pos_ = find_bracket_or_quote(p, pos_, lim);
      if (pos_ == lim) break;
      const char c = p[pos_++];
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        if (++depth_ > JSON_MAX_DEPTH) return too_deep();
      } else if (--depth_ == 1) {
        element_ends(pos_);
        return true;
      }
    }
  }
  return false;
}

void JsonArraySplitter::compact() {
  if (state_ != State::Array && state_ != State::Done) return;
  const std::size_t keep = in_element_ ? start_ : pos_;
  if (keep == 0) return;
  buf_.erase(0, keep);
  pos_ -= keep;
  start_ = in_element_ ? 0 : start_;
}

JsonArraySplitter::State JsonArraySplitter::finish() {
  if (state_ == State::Array) invalid("not JSON");
  return state_;
}

void JsonListReader::feed(std::string_view piece) {
  buffer(piece.size()).append(piece);
  scan();
}

void JsonListReader::scan() {
  split_.scan([&](std::string_view text) {
    if (!doc_.parse(text)) {
      split_.fail(doc_.error());
      return;
    }
    element_(doc_.root());
  });
}

bool JsonListReader::finish() {
  switch (split_.finish()) {
    case JsonArraySplitter::State::Done:
      was_array_ = true;
      return true;
    case JsonArraySplitter::State::Invalid:
      error_ = split_.error();
      return false;
    default:
      if (whole_.parse(split_.take_rest())) return true;
      error_ = whole_.error();
      return false;
  }
}

}  // namespace kiv
