/*
 * Classifies bytes in bulk: text_traits() gathers flags over a whole text, LineSplitter::next()
 * cuts it at line feeds, and plain_run() measures its printable start. With SSE2 they work on
 * sixteen-byte blocks through load(); the byte loops apply the same tests to short texts, tails
 * and machines without it. A splitter carries its position and pending feeds from call to call and
 * hands out views into the text, which must outlive them.
 */
#include "util/scan.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

namespace {

constexpr std::size_t BLOCK = 16;

#if defined(__SSE2__)
__m128i load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Lanes of 0xFF where a byte of `v` lies from `low` to `low + span`.
__m128i in_range(__m128i v, char low, char span) {
  // The subtraction wraps, so one unsigned test covers both ends: for 0x1A to 0x1F, byte 0x19
  // becomes 0xFF, above the span of 5, while 0x1C becomes 2. SSE2 has no unsigned less-than for
  // bytes, so the maximum with the span stands in for it.
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(low));
  const __m128i top = _mm_set1_epi8(span);
  return _mm_cmpeq_epi8(_mm_max_epu8(d, top), top);
}
#endif

constexpr std::size_t CHUNK = 64;

// A bit for each "\n" among the (up to) sixty-four bytes at `at`.
std::uint64_t feeds_at(std::string_view t, std::size_t at) {
  const std::size_t n = std::min(CHUNK, t.size() - at);
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  if (n == CHUNK) {
    const __m128i nl = _mm_set1_epi8('\n');
    const char* p = t.data() + at;
    const auto hits = [&](std::size_t k) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(p + k), nl))));
    };
    // Byte k lands in bit k, so the lowest set bit is the earliest line feed.
    return hits(0) | hits(16) << 16 | hits(32) << 32 | hits(48) << 48;
  }
#endif
  for (std::size_t k = 0; k < n; ++k) bits |= static_cast<std::uint64_t>(t[at + k] == '\n') << k;
  return bits;
}

}  // namespace

TextTraits text_traits(std::string_view t) {
  TextTraits found;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (t.size() >= BLOCK) {
    // What each block shows is gathered into three lanes of flags, read once
    // at the end.
    __m128i late = _mm_setzero_si128(), high = _mm_setzero_si128(), slash = _mm_setzero_si128();
    const auto in_block = [&](const char* at) {
      const __m128i v = load(at);
      late = _mm_or_si128(late, in_range(v, 0x1A, 0x1F - 0x1A));
      // ORing keeps a top bit once it is seen, and movemask reads just the top bits.
      high = _mm_or_si128(high, v);
      slash = _mm_or_si128(slash, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    };
    for (; i + BLOCK <= t.size(); i += BLOCK) in_block(t.data() + i);
    // The rest as the block that ends the text, overlapping the one before.
    if (i < t.size()) in_block(t.data() + t.size() - BLOCK);
    found.late_control = _mm_movemask_epi8(late) != 0;
    found.non_ascii = _mm_movemask_epi8(high) != 0;
    found.backslash = _mm_movemask_epi8(slash) != 0;
    return found;
  }
#endif
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    found.late_control |= c >= 0x1A && c <= 0x1F;
    found.non_ascii |= c >= 0x80;
    found.backslash |= c == '\\';
  }
  return found;
}

bool LineSplitter::next(std::string_view& line) {
  while (feeds_ == 0) {
    if (next_chunk_ >= text_.size()) {
      // After a final line feed pos_ is already at the end, so "a\n" gives one line and no empty
      // one after it.
      if (done()) return false;
      line = text_.substr(pos_);  // the last line, without a line feed
      pos_ = text_.size();
      return true;
    }
    chunk_ = next_chunk_;
    feeds_ = feeds_at(text_, chunk_);
    next_chunk_ += CHUNK;
  }
  const std::size_t end = chunk_ + static_cast<std::size_t>(__builtin_ctzll(feeds_));
  // Drops the lowest set bit, the feed just used: 0b10100 becomes 0b10000.
  feeds_ &= feeds_ - 1;
  line = std::string_view(text_.data() + pos_, end - pos_);
  pos_ = end + 1;
  return true;
}

std::size_t plain_run(std::string_view t, bool breaks) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + BLOCK <= t.size(); i += BLOCK) {
    const __m128i v = load(t.data() + i);
    __m128i plain = in_range(v, 0x20, 0x7E - 0x20);
    if (breaks) {
      plain = _mm_or_si128(plain, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    }
    // The complement also sets the bits above the sixteen lanes; without the mask a fully plain
    // block would look like a stop.
    if (const int other = ~_mm_movemask_epi8(plain) & 0xFFFF) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(other)));
    }
  }
#endif
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if ((c < 0x20 || c >= 0x7F) && !(breaks && (c == '\n' || c == '\t'))) break;
  }
  return i;
}

}  // namespace kiv
