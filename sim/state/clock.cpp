/*
 * Converts time points to and from UTC text in whole seconds, and renders elapsed time in a single
 * unit. parse_iso() reads back what iso() writes for four-digit years, and also takes a bare date.
 */
#include "state/clock.hpp"

#include <cstdio>
#include <ctime>

namespace kivsim {

std::string iso(TimePoint t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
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
  // %n stores the characters consumed, so demanding 10 refuses short fields: "2024-5-01" stops at
  // 9.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return std::nullopt;
  std::size_t pos = 10;
  if (pos < t.size()) {
    if (t[pos] != 'T' && t[pos] != ' ') return std::nullopt;
    int m = 0;
    if (std::sscanf(t.c_str() + pos + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &m) != 3 || m != 8) return std::nullopt;
    pos += 9;
    if (pos < t.size() && t[pos] == '.') {
      // Fraction digits are skipped, so "12:00:00.9" counts as 12:00:00.
      ++pos;
      while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    }
    // The Z is optional; without it the time is still taken as UTC.
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) ++pos;
    if (pos != t.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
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
  // A `since` later than `now` shows as "0s". The divisions below round down: 119 seconds give
  // "1m".
  if (secs < 0) secs = 0;
  if (secs < 60) return std::to_string(secs) + "s";
  if (secs < 3600) return std::to_string(secs / 60) + "m";
  if (secs < 86400) return std::to_string(secs / 3600) + "h";
  return std::to_string(secs / 86400) + "d";
}

}  // namespace kivsim
