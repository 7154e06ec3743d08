#pragma once
// Small pieces shared by the renderers of this family.
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

// A value's text made safe for a cell or a field line: strings as they are,
// other values in their one-line JSON form; null gives `def`.
inline std::string _safe(Json v, std::string_view def = "") {
  if (v.is_null()) return std::string(def);
  if (v.is_string()) return safe_text(v.as_string());
  return safe_text(text_of(v));
}

// A member's safe text; absent and null give `def`.
inline std::string _text(Json j, std::string_view key, std::string_view def = "") { return _safe(j[key], def); }

// The same, with `def` also for an empty text.
inline std::string _text_or(Json j, std::string_view key, std::string_view def) {
  std::string s = _text(j, key);
  return s.empty() ? std::string(def) : s;
}

}  // namespace kiv
