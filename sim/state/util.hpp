#pragma once
// Small pieces the simulator uses everywhere: clocks and their texts, random
// names and tokens, digests, URL decoding, and the error that becomes an
// HTTP status with a JSON detail.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivsim {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// A refusal that the API answers with `status` and {"detail": message}.
struct ApiError : std::runtime_error {
  int status;
  ApiError(int s, const std::string& detail) : std::runtime_error(detail), status(s) {}
};

[[noreturn]] void not_found(const std::string& what);       // 404 "{what} not found"
[[noreturn]] void bad_request(const std::string& detail);   // 400
[[noreturn]] void conflict(const std::string& detail);      // 409

// "2025-01-31T12:00:00Z" (UTC, whole seconds).
std::string iso(TimePoint t);
std::string now_iso();
// Parses iso() texts (and "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" with an
// optional fraction and "Z"); nullopt for anything else.
std::optional<TimePoint> parse_iso(std::string_view text);
// A short age as the platform shows it: "42s", "5m", "3h", "2d".
std::string age(TimePoint since, TimePoint now = Clock::now());

// Random text of `n` characters from a-z and 0-9 (names of sessions, pods).
std::string short_id(std::size_t n = 6);
// `prefix` followed by 2*nbytes lower-case hex digits from the system's
// cryptographic random source.
std::string random_hex_token(const std::string& prefix, std::size_t nbytes = 20);

std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view bytes);

// %XX decoding; with plus_is_space a "+" is a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The one-line JSON text of a value; invalid UTF-8 is replaced, never thrown.
std::string dump(const Json& value, int indent = -1);

// "12.3 KB" style (decimal units).
std::string human_size(std::uint64_t bytes);

// Lower-cased ASCII.
std::string lower(std::string_view text);
bool contains_word(std::string_view haystack_lower, std::string_view needle_lower);

// Valid UTF-8?
bool valid_utf8(std::string_view bytes);

// A valid resource name: 1 to 63 characters of a-z, 0-9 and "-", beginning
// and ending with a letter or digit (the cluster's naming rule).
bool valid_name(std::string_view name);
void require_name(std::string_view name, const std::string& what);  // 400 when not valid

// Splits at `sep`, keeping empty pieces.
std::vector<std::string> split(std::string_view text, char sep);

}  // namespace kivsim
