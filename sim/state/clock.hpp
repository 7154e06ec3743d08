#pragma once
// The platform's wall clock and the texts it writes times as.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivsim {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// "2025-01-31T12:00:00Z" (UTC, whole seconds).
std::string iso(TimePoint t);
std::string now_iso();
// Parses iso() texts (and "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" with an
// optional fraction and "Z"); nullopt for anything else.
std::optional<TimePoint> parse_iso(std::string_view text);
// A short age as the platform shows it: "42s", "5m", "3h", "2d".
std::string age(TimePoint since, TimePoint now = Clock::now());

}  // namespace kivsim
