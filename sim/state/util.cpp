/*
 * Gathers the shared conversions and checks: refusals thrown as ApiError, UTC time texts, random
 * names and tokens, digests, and tests on text and names. The functions share no mutable state
 * apart from a random generator kept per thread. iso() and parse_iso() mirror each other at whole
 * seconds, and require_name() turns a failed valid_name() into a 400.
 */
#include "state/util.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

namespace kivsim {

void not_found(const std::string& what) { throw ApiError(404, what + " not found"); }
void bad_request(const std::string& detail) { throw ApiError(400, detail); }
void conflict(const std::string& detail) { throw ApiError(409, detail); }

std::string iso(TimePoint t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  // Converts to UTC, which the literal Z in the format promises, and writes into a local tm
  // instead of the static buffer of gmtime().
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string now_iso() { return iso(Clock::now()); }

std::optional<TimePoint> parse_iso(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string t(text);
  int n = 0;
  // %n stores how many characters were read. Requiring 10 refuses short fields that %2d alone
  // would accept: "2025-1-31" yields three numbers but only 9 characters.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return std::nullopt;
  std::size_t pos = 10;
  if (pos < t.size()) {
    if (t[pos] != 'T' && t[pos] != ' ') return std::nullopt;
    int m = 0;
    // The same width check for the time: "HH:MM:SS" must take exactly 8 characters, and pos then
    // moves past these and the separator.
    if (std::sscanf(t.c_str() + pos + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &m) != 3 || m != 8) return std::nullopt;
    pos += 9;
    // Fraction digits are skipped, not kept, so "12:00:00.75Z" parses to 12:00:00.
    if (pos < t.size() && t[pos] == '.') {
      ++pos;
      while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    }
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) ++pos;
    if (pos != t.size()) return std::nullopt;
  }
  // Second 60 is let through for leap seconds; timegm() carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  // tm counts years from 1900 and months from 0. timegm() reads the fields as UTC, the inverse of
  // gmtime_r() in iso().
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return Clock::from_time_t(timegm(&tm));
}

std::string age(TimePoint since, TimePoint now) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
  // A start later than now shows as "0s". The units below round down: 3599 seconds give "59m" and
  // 172800 give "2d".
  if (secs < 0) secs = 0;
  if (secs < 60) return std::to_string(secs) + "s";
  if (secs < 3600) return std::to_string(secs / 60) + "m";
  if (secs < 86400) return std::to_string(secs / 3600) + "h";
  return std::to_string(secs / 86400) + "d";
}

std::string short_id(std::size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded once, so calls need no lock. Its output is predictable, which
  // does for names but not for secrets; random_hex_token() draws from OpenSSL instead.
  thread_local std::mt19937 rng{std::random_device{}()};
  // Both bounds are inclusive, so 0 to 35 covers the 36 characters and leaves out the terminating
  // NUL.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

namespace {
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0xAF becomes "af".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}
}  // namespace

std::string random_hex_token(const std::string& prefix, std::size_t nbytes) {
  std::vector<unsigned char> bytes(nbytes);
  // RAND_bytes() returns 1 only on success. Throwing on anything else keeps the zero-filled buffer
  // from becoming a token.
  if (RAND_bytes(bytes.data(), static_cast<int>(nbytes)) != 1) throw std::runtime_error("no random bytes");
  return prefix + hex(bytes.data(), nbytes);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The buffer has room for the largest digest; SHA-256 sets len to 32, so the result has 64 hex
  // digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), md, &len);
  return hex(md, len);
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape counts only with two hex digits inside the text; otherwise the '%' is copied as an
    // ordinary character.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = value(text[i + 1]), lo = value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string dump(const Json& value, int indent) {
  // With the default error handler dump() would throw on invalid UTF-8; replace writes U+FFFD
  // instead. A negative indent keeps the text on one line.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string human_size(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= 1000000000ULL)
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
  else if (bytes >= 1000000)
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else if (bytes >= 1000)
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  return buf;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A plain substring search without word boundaries: "cat" is found in "concatenate". Both texts
// must already be lower-cased, as the comparison is exact, and an empty needle matches everything.
bool contains_word(std::string_view haystack_lower, std::string_view needle_lower) {
  return haystack_lower.find(needle_lower) != std::string_view::npos;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The shortest-form rule: two bytes must encode at least 0x80, three at least 0x800 and four
    // at least 0x10000. Surrogates and values above 0x10FFFF are refused too.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // front() and back() need the check for an empty name above. "a-b" passes, while "-a", "a-" and
  // "A" fail.
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name)
    if (!alnum(c) && c != '-') return false;
  return true;
}

void require_name(std::string_view name, const std::string& what) {
  // bad_request() throws, so an empty name gets its own message and does not reach the general
  // one.
  if (name.empty()) bad_request(what + " name is required");
  if (!valid_name(name))
    bad_request("invalid " + what + " name '" + std::string(name) +
                "': use 1 to 63 lower-case letters, digits and '-', starting and ending with a letter or digit");
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace kivsim
