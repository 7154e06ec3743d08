#pragma once
// Small pieces shared by the renderers of this folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

inline constexpr std::string_view EM_DASH = "—";  // U+2014: a value the platform did not give

// A member's text made safe for the terminal; absent and null give `def`.
inline std::string _text(const Json& j, std::string_view key, std::string_view def = "") {
  const Json& v = member(j, key);
  if (v.is_null()) return std::string(def);
  if (v.is_string()) return safe_text(v.get_ref<const std::string&>());
  return safe_text(text_of(v));
}

// The text, or the em dash when it is empty.
inline std::string _or_dash(std::string s) { return s.empty() ? std::string(EM_DASH) : s; }

// style + text + RESET.
inline std::string _styled(std::string_view style, std::string_view text) {
  std::string s;
  s.reserve(style.size() + text.size() + 4);
  s.append(style).append(text).append(RESET);
  return s;
}

inline std::string _rule(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s.append("─");
  return s;
}

// A detail field line: two spaces, the label left-justified, one space, the value.
inline std::string _field(std::string_view label, std::size_t width, std::string_view value) {
  std::string s = "  " + ljust(label, width);
  s.push_back(' ');
  s.append(value);
  s.push_back('\n');
  return s;
}

// The title of a session or file detail: an empty line, the record's name
// (the one asked for when the record has none) in bold, its kind in gray, an
// empty line.
inline std::string _kind_title(const Json& record, std::string_view asked, std::string_view kind) {
  std::string shown = _text(record, "name");
  if (shown.empty()) shown = safe_text(asked);
  return "\n  " + _styled(BOLD, shown) + "  " + _styled(GRAY, kind) + "\n\n";
}

// The elements of a list member as safe texts joined with `sep`.
inline std::string _joined(const Json& j, std::string_view key, std::string_view sep) {
  std::string s;
  bool first = true;
  for (const Json& v : list(j, key)) {
    if (!first) s.append(sep);
    first = false;
    s.append(safe_text(text_of(v)));
  }
  return s;
}

// Skill names of an agent: texts as they are, records by their `name`,
// empty names dropped.
inline std::string _skill_names(const Json& agent) {
  std::string s;
  for (const Json& v : list(agent, "skills")) {
    const std::string n = v.is_string() ? v.get<std::string>() : str(v, "name");
    if (n.empty()) continue;
    if (!s.empty()) s.append(", ");
    s.append(safe_text(n));
  }
  return s;
}

// A number from text as the platform may send it (" 12.5", "+3", "1e3");
// nothing when the text is not a number.
std::optional<double> _to_double(std::string_view text);

// The records of a list answer; anything that is not a list has none.
inline const Json& _records(const Json& answer) {
  static const Json kNone = Json::array();
  return answer.is_array() ? answer : kNone;
}

}  // namespace kiv
