#pragma once
// Small pieces shared by the record renderers of the families and nouns.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

// Where the append forms below write: a string, or the cell a table is
// writing (which then takes the width from the filter).
inline void _put(std::string& out, std::string_view text) { out.append(text); }
inline void _put(Table& out, std::string_view text) { out.append(text); }
inline void _put_safe(std::string& out, std::string_view text) { append_safe_text(out, text); }
inline void _put_safe(Table& out, std::string_view text) { out.append_safe(text); }

// A value's text (strings as they are, others in their one-line JSON form)
// made safe for the terminal and appended to `out`.
template <class Out>
void _append_value(Out& out, Json v) {
  if (v.is_string()) {
    _put_safe(out, v.as_string());
  } else {
    _put_safe(out, text_of(v));
  }
}

// A member's text made safe for the terminal; absent and null give `def`.
template <class Out>
void _append_or(Out& out, Json v, std::string_view def = "") {
  if (v.is_null()) {
    _put(out, def);
  } else {
    _append_value(out, v);
  }
}
inline void _append_text(std::string& out, Json j, std::string_view key, std::string_view def = "") {
  _append_or(out, j[key], def);
}
inline std::string _text(Json j, std::string_view key, std::string_view def = "") {
  std::string s;
  _append_text(s, j, key, def);
  return s;
}

// The text, or the em dash when it is empty.
inline std::string _or_dash(std::string s) { return s.empty() ? std::string(EM_DASH) : s; }

// The title of a session or file detail: an empty line, the record's name
// (the one asked for when the record has none) in bold, its kind in gray, an
// empty line.
inline std::string _kind_title(Json record, std::string_view asked, std::string_view kind) {
  std::string shown = _text(record, "name");
  if (shown.empty()) shown = safe_text(asked);
  return "\n  " + styled(BOLD, shown) + "  " + styled(GRAY, kind) + "\n\n";
}

// The elements of a list member as safe texts joined with `sep` (the
// _items form for the member in hand; anything but a list has none).
template <class Out>
void _append_items(Out& out, Json items, std::string_view sep) {
  bool first = true;
  for (const Json v : items) {
    if (!first) _put(out, sep);
    first = false;
    _append_value(out, v);
  }
}
inline void _append_joined(std::string& out, Json j, std::string_view key, std::string_view sep) {
  _append_items(out, j[key], sep);
}
inline std::string _joined(Json j, std::string_view key, std::string_view sep) {
  std::string s;
  _append_joined(s, j, key, sep);
  return s;
}

// A number from text as the platform may send it (" 12.5", "+3", "1e3");
// nothing when the text is not a number.
std::optional<double> _to_double(std::string_view text);

// The records of a list answer; anything that is not a list has none.
inline Json _records(Json answer) { return answer.is_array() ? answer : Json(); }

// An integer member as decimal text: integers exactly as sent (64-bit and
// wider), whole or truncated floats and digit text as int_or reads them;
// nothing when there is no such number.
inline std::optional<std::string> _integer(Json j, std::string_view key) {
  if (auto exact = integer_text(j[key])) return exact;
  if (const std::int64_t n = int_or(j, key, 0); n != 0) return std::to_string(n);
  return std::nullopt;
}

}  // namespace kiv
