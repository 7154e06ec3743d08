#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "util/scan.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool steers_terminal(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Which controls a form keeps: none (a cell), line breaks and tabs (a
// block), and also SGR colour sequences (an agent's output).
enum Form { CELL, BLOCK_FORM, AGENT };

// The length of the SGR sequence ESC "[" {digits ;} "m" at the start of t,
// or 0 when t does not start with one.
std::size_t sgr_length(std::string_view t) {
  if (t.size() < 3 || t[0] != '\x1b' || t[1] != '[') return 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const char c = t[i];
    if (c == 'm') return i + 1;
    if (!((c >= '0' && c <= '9') || c == ';')) return 0;
  }
  return 0;
}

// Appends the filtered text to `o` and returns its visible width: the code
// points written, less the colour sequences an agent's output keeps.
template <Form FORM>
std::size_t filter_into(std::string& o, std::string_view t) {
  constexpr bool BLOCK = FORM != CELL;
  // Most text is plain printable ASCII: it goes over untouched, in one piece.
  std::size_t i = plain_run(t, BLOCK);
  o.append(t.substr(0, i));
  std::size_t width = i;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (FORM == AGENT && c == 0x1B && sgr_length(t.substr(i)) != 0) {
      const std::size_t n = sgr_length(t.substr(i));
      o.append(t.substr(i, n));
      i += n;
      continue;  // a colour takes no width
    }
    ++width;
    if (c >= 0x20 && c < 0x7F) {
      o.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      if (!BLOCK) {
        o.push_back(' ');
      } else if (c != '\r' || (i + 1 < t.size() && t[i + 1] == '\n')) {
        o.push_back(static_cast<char>(c));
      } else {
        o.append(REPLACEMENT);
      }
      ++i;
    } else if (c < 0x80) {
      o.append(REPLACEMENT);  // the other C0 controls and DEL
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t n = utf8_sequence(t.substr(i), &cp);
      if (n == 0) {
        o.append(REPLACEMENT);
        ++i;
      } else {
        if (steers_terminal(cp)) {
          o.append(REPLACEMENT);
        } else {
          o.append(t.substr(i, n));
        }
        i += n;
      }
    }
  }
  return width;
}

template <Form FORM>
std::string filter(std::string_view t) {
  std::string o;
  filter_into<FORM>(o, t);
  return o;
}

}  // namespace

std::string safe_text(std::string_view t) { return filter<CELL>(t); }
std::size_t append_safe_text(std::string& out, std::string_view t) { return filter_into<CELL>(out, t); }
std::string safe_block(std::string_view t) { return filter<BLOCK_FORM>(t); }
void append_safe_block(std::string& out, std::string_view t) { filter_into<BLOCK_FORM>(out, t); }
std::string safe_agent_output(std::string_view t) { return filter<AGENT>(t); }

std::string percent_encode_unless(std::string_view t, bool (*keep)(unsigned char)) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::string o;
  o.reserve(t.size());
  for (unsigned char c : t) {
    if (keep(c)) {
      o.push_back(static_cast<char>(c));
    } else {
      o.push_back('%');
      o.push_back(HEX_DIGITS[c >> 4]);
      o.push_back(HEX_DIGITS[c & 15]);
    }
  }
  return o;
}

std::string percent_encode(std::string_view t) {
  return percent_encode_unless(t, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '~' || c == '/';
  });
}

std::string fmt_timestamp(std::string_view iso) {
  std::string s = cp_cut(iso, 19);
  for (char& c : s)
    if (c == 'T') c = ' ';
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[400];
  if (std::isfinite(v) && decimals >= 0 && decimals <= 3 && std::fabs(v) < 1e6) {
    // An amount scaled to whole units of its last decimal rounds as printf
    // rounds the exact binary value, unless it lies near a half: below 1e9
    // units the product's own error is under 1e-7 of a unit. Integer digits
    // cost a fraction of the general rounding, which a list of thousands of
    // rows feels; near-halves take the exact path below.
    static constexpr double SCALE[] = {1, 10, 100, 1000};
    const double x = v * SCALE[decimals];
    const double whole = std::floor(x);
    const double frac = x - whole;
    if (std::fabs(frac - 0.5) > 1e-6) {
      const auto units = static_cast<std::int64_t>(frac > 0.5 ? whole + 1 : whole);
      const std::uint64_t mag = units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
      char digits[32];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, mag);
      std::size_t n = static_cast<std::size_t>(end - digits);
      const auto d = static_cast<std::size_t>(decimals);
      std::string s;
      if (std::signbit(v)) s.push_back('-');  // printf keeps the sign of a negative amount that rounds to zero
      if (n <= d) s.append("0");
      else s.append(digits, n - d);
      if (d > 0) {
        s.push_back('.');
        if (n < d) s.append(d - n, '0');
        s.append(digits + (n > d ? n - d : 0), std::min(n, d));
      }
      return s;
    }
  }
  // to_chars with a precision rounds exactly as printf does (half to even on
  // the exact binary value).
  if (std::isfinite(v)) {
    if (auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals); ec == std::errc())
      return std::string(buf, end);
  }
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string _fmt_size(std::int64_t n) {
  if (n >= 1000000) return fixed(static_cast<double>(n) / 1000000.0, 1) + " MB";
  if (n >= 1000) return fixed(static_cast<double>(n) / 1000.0, 1) + " KB";
  return std::to_string(n) + " B";
}

std::string group_thousands(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  std::string o;
  if (negative) o.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) o.push_back(',');
    o.push_back(digits[i]);
  }
  return o;
}

std::string group_thousands(std::int64_t n) { return group_thousands(std::to_string(n)); }

namespace {

// The length of the colour sequence (ESC "[" digits and ";" then "m") at
// `i`, or 0 when there is none.
std::size_t colour_sequence_at(std::string_view t, std::size_t i) {
  if (t[i] != '\x1b' || i + 1 >= t.size() || t[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == ';')) ++j;
  return j < t.size() && t[j] == 'm' ? j + 1 - i : 0;
}

}  // namespace

std::size_t visible_len(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == 0x1B) {
      if (const std::size_t colour = colour_sequence_at(t, i)) {
        i += colour - 1;
        continue;
      }
    }
    n += (c & 0xC0) != 0x80;  // each code point counts once, at its first byte
  }
  return n;
}

void append_cut_visible(std::string& out, std::string_view t, std::size_t width) {
  if (visible_len(t) <= width) {
    out += t;
    return;
  }
  // Keep width - 1 code points, then "…", then only the colour sequences.
  const std::size_t keep = width == 0 ? 0 : width - 1;
  std::size_t seen = 0;
  bool cut = false;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t n = colour_sequence_at(t, i)) {
      out += t.substr(i, n);
      i += n;
      continue;
    }
    std::size_t n = 1;
    while (i + n < t.size() && (static_cast<unsigned char>(t[i + n]) & 0xC0) == 0x80) ++n;
    if (seen < keep) {
      out += t.substr(i, n);
      ++seen;
    } else if (!cut) {
      if (width != 0) out += "…";
      cut = true;
    }
    i += n;
  }
}

std::string cut_visible(std::string_view t, std::size_t width) {
  std::string s;
  append_cut_visible(s, t, width);
  return s;
}

std::string _pad(std::string_view t, std::size_t width) {
  std::string s(t);
  const std::size_t len = visible_len(t);
  if (len < width) s.append(width - len, ' ');
  return s;
}

std::string lower(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string strip(std::string_view t) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = t.size();
  while (b < e && ws(t[b])) ++b;
  while (e > b && ws(t[e - 1])) --e;
  return std::string(t.substr(b, e - b));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string o;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) o.append(sep);
    o.append(parts[i]);
  }
  return o;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace kiv
