#include "util/json.hpp"

#include <cmath>
#include <limits>

namespace kiv {

namespace {

const Json& null_json() {
  static const Json kNull;
  return kNull;
}

const Json& empty_list() {
  static const Json kList = Json::array();
  return kList;
}

std::string scalar(const Json& j) {
  return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// One walker for both forms: `indent` < 0 writes one line with ", " and ": ".
void write(std::string& o, const Json& j, int indent, int depth) {
  const bool multi = indent >= 0;
  auto newline = [&](int d) {
    o.push_back('\n');
    o.append(static_cast<std::size_t>(indent * d), ' ');
  };
  if (j.is_object()) {
    if (j.empty()) {
      o += "{}";
      return;
    }
    o.push_back('{');
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first) o += multi ? "," : ", ";
      first = false;
      if (multi) newline(depth + 1);
      o += scalar(Json(it.key()));
      o += ": ";
      write(o, it.value(), indent, depth + 1);
    }
    if (multi) newline(depth);
    o.push_back('}');
  } else if (j.is_array()) {
    if (j.empty()) {
      o += "[]";
      return;
    }
    o.push_back('[');
    bool first = true;
    for (const auto& v : j) {
      if (!first) o += multi ? "," : ", ";
      first = false;
      if (multi) newline(depth + 1);
      write(o, v, indent, depth + 1);
    }
    if (multi) newline(depth);
    o.push_back(']');
  } else {
    o += scalar(j);
  }
}

}  // namespace

Json parse_json(std::string_view text) { return Json::parse(text, nullptr, false); }

bool has(const Json& j, std::string_view key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && !it->is_null();
}

const Json& member(const Json& j, std::string_view key) {
  if (!j.is_object()) return null_json();
  auto it = j.find(key);
  return it == j.end() ? null_json() : *it;
}

std::string text_of(const Json& v, std::string_view def) {
  if (v.is_null() || v.is_discarded()) return std::string(def);
  if (v.is_string()) return v.get<std::string>();
  return json_display(v);
}

std::string str(const Json& j, std::string_view key, std::string_view def) {
  return text_of(member(j, key), def);
}

std::int64_t int_or(const Json& j, std::string_view key, std::int64_t def) {
  const Json& v = member(j, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return def;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18) return def;
    std::int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return def;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return def;
}

double num_or(const Json& j, std::string_view key, double def) {
  const Json& v = member(j, key);
  if (v.is_number()) return v.get<double>();
  return def;
}

bool bool_or(const Json& j, std::string_view key, bool def) {
  const Json& v = member(j, key);
  return v.is_boolean() ? v.get<bool>() : def;
}

const Json& list(const Json& j, std::string_view key) {
  const Json& v = member(j, key);
  return v.is_array() ? v : empty_list();
}

std::string json_output(const Json& j) {
  std::string o;
  write(o, j, 2, 0);
  return o;
}

std::string json_display(const Json& j) {
  std::string o;
  write(o, j, -1, 0);
  return o;
}

std::string json_body(const Json& j) { return scalar(j); }

}  // namespace kiv
