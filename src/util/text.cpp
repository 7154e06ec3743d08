#include "util/text.hpp"

#include <cstdio>

#include "util/utf8.hpp"

namespace kiv {

std::string safe_text(std::string_view t) {
  std::string o;
  o.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      o.push_back(' ');  // keeps a cell on its line
    } else if (c < 0x20 || c == 0x7F) {
      o.append("\xEF\xBF\xBD");
    } else if (c == 0xC2 && i + 1 < t.size() &&
               static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(t[i + 1]) <= 0x9F) {
      o.append("\xEF\xBF\xBD");  // C1 controls, CSI (U+009B) among them
      ++i;
    } else {
      o.push_back(static_cast<char>(c));
    }
  }
  return o;
}

namespace {
std::string encode(std::string_view t, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string o;
  o.reserve(t.size());
  for (unsigned char c : t) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-' || c == '~' || (keep_slash && c == '/');
    if (keep) {
      o.push_back(static_cast<char>(c));
    } else {
      o.push_back('%');
      o.push_back(kHex[c >> 4]);
      o.push_back(kHex[c & 15]);
    }
  }
  return o;
}
}  // namespace

std::string percent_encode(std::string_view t) { return encode(t, true); }
std::string percent_encode_segment(std::string_view t) { return encode(t, false); }

std::string fmt_timestamp(std::string_view iso) {
  std::string s = cp_cut(iso, 19);
  for (char& c : s)
    if (c == 'T') c = ' ';
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string _fmt_size(std::int64_t n) {
  if (n >= 1000000) return fixed(static_cast<double>(n) / 1000000.0, 1) + " MB";
  if (n >= 1000) return fixed(static_cast<double>(n) / 1000.0, 1) + " KB";
  return std::to_string(n) + " B";
}

std::string group_thousands(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string o;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) o.push_back(',');
    o.push_back(digits[i]);
  }
  return n < 0 ? "-" + o : o;
}

std::size_t visible_len(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\x1b' && i + 1 < t.size() && t[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < t.size() && ((t[j] >= '0' && t[j] <= '9') || t[j] == ';')) ++j;
      if (j < t.size() && t[j] == 'm') {
        i = j;
        continue;
      }
    }
    n += (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
  }
  return n;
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

std::string query_string(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string o;
  for (const auto& [k, v] : params) {
    o.push_back(o.empty() ? '?' : '&');
    o += k;
    o.push_back('=');
    o += v;
  }
  return o;
}

}  // namespace kiv
