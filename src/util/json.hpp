#pragma once
// Platform answers are JSON values read field by field with defaults. A member
// that is present but null reads exactly as if it were absent.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv {

using Json = nlohmann::ordered_json;

// Parses text as JSON; gives a discarded value (is_discarded()) when it is not JSON.
Json parse_json(std::string_view text);

// Member access on objects; anything that is not an object has no members.
bool has(const Json& j, std::string_view key);             // present and not null
const Json& member(const Json& j, std::string_view key);   // null when absent

// Text of a member: strings as they are, numbers and booleans in their JSON
// form, absent/null as the default.
std::string str(const Json& j, std::string_view key, std::string_view def = "");
std::string text_of(const Json& v, std::string_view def = "");

// Integer of a member: integers, whole-valued or truncated floats, digit text; else def.
std::int64_t int_or(const Json& j, std::string_view key, std::int64_t def);
double num_or(const Json& j, std::string_view key, double def);
bool bool_or(const Json& j, std::string_view key, bool def);

// A member that is a list, else an empty list.
const Json& list(const Json& j, std::string_view key);

// The output form for other programs: two-space indent, one member per line,
// ", "-free line ends, non-ASCII as lower-case \u escapes, "[]"/"{}" when empty.
std::string json_output(const Json& j);

// The same rules on one line, for terminal display: ", " between items, ": " after keys.
std::string json_display(const Json& j);

// The compact request-body form: non-ASCII as \u escapes.
std::string json_body(const Json& j);

}  // namespace kiv
