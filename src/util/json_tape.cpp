#include "util/json_tape.hpp"

#include <emmintrin.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "util/utf8.hpp"

namespace kiv {

namespace {

// Deeper documents are rare and go to simdjson, which bounds depth itself.
constexpr std::size_t kMaxDepth = 64;

constexpr std::uint64_t kCountMask = simdjson::internal::JSON_COUNT_MASK;

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters (not allowed unescaped) and the start of a multi-byte
// sequence (validated one by one).
constexpr bool string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

struct SpecialTable {
  bool at[256];
  constexpr SpecialTable() : at() {
    for (int c = 0; c < 256; ++c) at[c] = string_special(static_cast<unsigned char>(c));
  }
};
constexpr SpecialTable kSpecial;

struct SpaceTable {
  bool at[256];
  constexpr SpaceTable() : at() { at[' '] = at['\n'] = at['\r'] = at['\t'] = true; }
};
constexpr SpaceTable kSpace;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class TapeWriter {
 public:
  TapeWriter(std::string_view text, simdjson::dom::document& doc)
      : p_(text.data()), end_(text.data() + text.size()), doc_(doc) {}

  bool run() {
    // Room as simdjson's parser would take it for this length: its bounds
    // hold for any text of it, and the writes below check them anyway.
    const std::size_t length = static_cast<std::size_t>(end_ - p_);
    if (doc_.capacity() < length || !doc_.tape) {
      if (doc_.allocate(length < 64 ? 64 : length) != simdjson::SUCCESS) return false;
    }
    tape_ = doc_.tape.get();
    tape_room_ = SIMDJSON_ROUNDUP_N(doc_.capacity() + 3, 64);
    strings_ = doc_.string_buf.get();
    strings_room_ = SIMDJSON_ROUNDUP_N(5 * doc_.capacity() / 3 + simdjson::SIMDJSON_PADDING, 64);
    return document();
  }

 private:
  struct Scope {
    std::size_t open;  // tape index of the opening entry
    std::uint64_t count;
    bool object;
  };

  bool put(char type, std::uint64_t payload) {
    if (t_ >= tape_room_) return false;
    tape_[t_++] = (static_cast<std::uint64_t>(static_cast<unsigned char>(type)) << 56) | payload;
    return true;
  }

  bool put_raw(std::uint64_t word) {
    if (t_ >= tape_room_) return false;
    tape_[t_++] = word;
    return true;
  }

  void skip_space() {
    while (p_ < end_ && kSpace.at[static_cast<unsigned char>(*p_)]) ++p_;
  }

  bool document() {
    Scope stack[kMaxDepth];
    std::size_t depth = 0;
    if (!put('r', 0)) return false;
    skip_space();
    for (;;) {
      // A value starts here.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '[' || c == '{') {
        if (depth == kMaxDepth) return false;
        stack[depth++] = {t_, 0, c == '{'};
        if (!put(c, 0)) return false;  // completed when the container closes
        ++p_;
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          if (!close(stack[--depth])) return false;
        } else {
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: commas, closings, or the end.
      for (;;) {
        skip_space();
        if (depth == 0) {
          if (p_ != end_) return false;
          const std::size_t last = t_;
          if (!put('r', 0)) return false;
          tape_[0] |= last + 1;
          return true;
        }
        Scope& scope = stack[depth - 1];
        ++scope.count;
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (scope.object && !key()) return false;
          break;
        }
        if (*p_ != (scope.object ? '}' : ']')) return false;
        ++p_;
        --depth;
        if (!close(scope)) return false;
      }
    }
  }

  bool close(const Scope& scope) {
    const char opening = scope.object ? '{' : '[';
    if (!put(scope.object ? '}' : ']', scope.open)) return false;
    const std::uint64_t count = scope.count > kCountMask ? kCountMask : scope.count;
    tape_[scope.open] =
        (static_cast<std::uint64_t>(static_cast<unsigned char>(opening)) << 56) | (count << 32) | t_;
    return true;
  }

  // A member's key and its colon; the value follows.
  bool key() {
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case '"': return string();
      case 't': return atom("true", 't');
      case 'f': return atom("false", 'f');
      case 'n': return atom("null", 'n');
      default: return number();
    }
  }

  bool atom(std::string_view word, char type) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return put(type, 0);
  }

  // At the opening quote. Writes the length, the bytes and a NUL.
  bool string() {
    ++p_;
    // The text's length bounds the unescaped string's, so one check here
    // covers every byte written below.
    const std::size_t start = s_;
    const std::size_t most = static_cast<std::size_t>(end_ - p_);
    if (start + 4 + most + 1 > strings_room_) return false;
    std::uint8_t* out = strings_ + start + 4;
    for (;;) {
      // Sixteen bytes at a time while the text has them: a signed compare
      // below 0x20 catches control characters and bytes from 0x80 alike.
      while (end_ - p_ >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask == 0) {
          p_ += 16;
          out += 16;
          continue;
        }
        const auto n = static_cast<std::size_t>(__builtin_ctz(mask));
        p_ += n;
        out += n;
        break;
      }
      while (p_ < end_ && !kSpecial.at[static_cast<unsigned char>(*p_)]) *out++ = static_cast<std::uint8_t>(*p_++);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return false;
      const std::size_t n = utf8_sequence(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      if (n == 0) return false;
      std::memcpy(out, p_, n);
      out += n;
      p_ += n;
    }
    const auto length = static_cast<std::uint32_t>(out - (strings_ + start + 4));
    std::memcpy(strings_ + start, &length, sizeof length);
    *out = 0;
    s_ = static_cast<std::size_t>(out + 1 - strings_);
    return put('"', start);
  }

  // At a backslash. Lone surrogates are left to simdjson.
  bool escape(std::uint8_t*& out) {
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': *out++ = '"'; return true;
      case '\\': *out++ = '\\'; return true;
      case '/': *out++ = '/'; return true;
      case 'b': *out++ = '\b'; return true;
      case 'f': *out++ = '\f'; return true;
      case 'n': *out++ = '\n'; return true;
      case 'r': *out++ = '\r'; return true;
      case 't': *out++ = '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      *out++ = static_cast<std::uint8_t>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
      *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
      *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
      *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  bool hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(p_[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    p_ += 4;
    return true;
  }

  // JSON's number grammar exactly; integers that fit 64 bits and finite
  // doubles only (negative zero, too, is simdjson's to decide).
  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integer) {
      if (start[0] == '-' && start[1] == '0') return false;
      std::int64_t i = 0;
      if (auto [q, ec] = std::from_chars(start, p_, i); ec == std::errc() && q == p_) {
        return put('l', 0) && put_raw(static_cast<std::uint64_t>(i));
      }
      std::uint64_t u = 0;
      if (auto [q, ec] = std::from_chars(start, p_, u); ec == std::errc() && q == p_) {
        return put('u', 0) && put_raw(u);
      }
      return false;
    }
    double d = 0;
    auto [q, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || q != p_ || !std::isfinite(d)) return false;
    // A zero is written as one only when all its digits are zeros; values
    // that round to zero or into the subnormal range are where readers
    // differ most, and rare enough to leave to simdjson.
    if (d == 0) {
      for (const char* c = start; c < p_ && *c != 'e' && *c != 'E'; ++c) {
        if (*c >= '1' && *c <= '9') return false;
      }
    } else if (std::fabs(d) < std::numeric_limits<double>::min()) {
      return false;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return put('d', 0) && put_raw(bits);
  }

  const char* p_;
  const char* end_;
  simdjson::dom::document& doc_;
  std::uint64_t* tape_ = nullptr;
  std::size_t tape_room_ = 0;
  std::size_t t_ = 0;
  std::uint8_t* strings_ = nullptr;
  std::size_t strings_room_ = 0;
  std::size_t s_ = 0;
};

}  // namespace

bool parse_small_tape(std::string_view text, simdjson::dom::document& doc) {
  if (text.size() > JSON_SMALL_TEXT) return false;
  return TapeWriter(text, doc).run();
}

bool same_tape(const simdjson::dom::document& a, const simdjson::dom::document& b) {
  constexpr std::uint64_t kValue = simdjson::internal::JSON_VALUE_MASK;
  if (!a.tape || !b.tape) return false;
  const std::size_t n = a.tape[0] & kValue;
  if ((b.tape[0] & kValue) != n || n < 2) return false;
  if (std::memcmp(a.tape.get(), b.tape.get(), n * sizeof(std::uint64_t)) != 0) return false;
  // Equal tapes point at equal places; the strings there must match too.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const auto type = static_cast<char>(a.tape[i] >> 56);
    if (type == 'l' || type == 'u' || type == 'd') {
      ++i;  // the number's own word
    } else if (type == '"') {
      const std::size_t at = a.tape[i] & kValue;
      std::uint32_t length = 0;
      std::memcpy(&length, a.string_buf.get() + at, sizeof length);
      if (std::memcmp(a.string_buf.get() + at, b.string_buf.get() + at, sizeof length + length + 1) != 0) return false;
    }
  }
  return true;
}

}  // namespace kiv
