#include "commands/common/output.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/cli_support.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// Words that YAML 1.1 or 1.2 readers take for null or a boolean.
constexpr std::array<std::string_view, 12> SPECIAL_WORDS = {"null", "~",   "true", "false", "yes", "no",
                                                            "on",   "off", "y",    "n",     "=",   "<<"};

// Characters a literal block cannot escape, or that some readers take for
// line breaks: C0 controls but tab and line end, DEL, C1 controls, U+2028,
// U+2029 and the byte-order mark.
bool has_unblockable(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) return true;
    if (s.substr(i, 3) == "\xe2\x80\xa8" || s.substr(i, 3) == "\xe2\x80\xa9" || s.substr(i, 3) == "\xef\xbb\xbf")
      return true;
  }
  return false;
}

// A literal block ("|") gives back its text with exactly one line end, and
// takes its indentation from its first line.
bool fits_literal_block(std::string_view s) {
  if (s.find('\n') == std::string_view::npos || s.size() < 2) return false;
  if (s.back() != '\n' || s[s.size() - 2] == '\n') return false;
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') return false;
  return !has_unblockable(s);
}

bool all_of_chars(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// What YAML 1.1 and 1.2 readers take for a number or a date: decimal,
// hexadecimal, octal and binary integers (with "_" between digits), floats
// with exponents, base-60 numbers ("1:20"), infinities, "not a number", and
// time stamps beginning with a date. Erring towards quotes costs nothing.
bool reads_as_number(std::string_view s) {
  std::string t = lower(s);
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.erase(0, 1);
  if (t.empty()) return true;
  if (t == ".inf" || t == ".nan") return true;
  const std::string_view rest = std::string_view(t).substr(std::min<std::size_t>(2, t.size()));
  if (t.starts_with("0x")) return all_of_chars(rest, "0123456789abcdef_");
  if (t.starts_with("0o") || t.starts_with("0b")) return all_of_chars(rest, "0123456789_");
  if (t.find_first_of("0123456789") != std::string::npos && all_of_chars(t, "0123456789._:e+-")) return true;
  return t.size() >= 5 && all_of_chars(t.substr(0, 4), "0123456789") && t[4] == '-';
}

// A plain scalar that a reader could take for something else than text.
bool reads_as_other(std::string_view s) {
  if (s.empty() || reads_as_number(s)) return true;
  const std::string l = lower(s);
  return std::find(SPECIAL_WORDS.begin(), SPECIAL_WORDS.end(), l) != SPECIAL_WORDS.end();
}

void emit_text(YAML::Emitter& e, std::string_view s) {
  const std::string text(s);
  if (fits_literal_block(s)) {
    e << YAML::Literal << text;
  } else if (reads_as_other(s) || has_unblockable(s) || s.find('\n') != std::string_view::npos) {
    e << YAML::DoubleQuoted << text;
  } else {
    e << text;  // the emitter quotes what its own syntax needs
  }
}

// A key is never a block: it stays on its line.
void emit_key(YAML::Emitter& e, std::string_view s) {
  e << YAML::Key;
  const std::string text(s);
  if (reads_as_other(s) || has_unblockable(s) || s.find('\n') != std::string_view::npos) {
    e << YAML::DoubleQuoted << text;
  } else {
    e << text;
  }
  e << YAML::Value;
}

void emit(YAML::Emitter& e, Json v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      e << YAML::Null;
      return;
    case Json::Kind::Bool:
      e << v.as_bool();
      return;
    case Json::Kind::Int:
    case Json::Kind::Uint:
    case Json::Kind::Double:
    case Json::Kind::BigNumber:
      e << json_display(v);  // the shortest text that reads back as the same number, unquoted
      return;
    case Json::Kind::String:
      emit_text(e, v.as_string());
      return;
    case Json::Kind::Array:
      if (v.empty()) e << YAML::Flow;
      e << YAML::BeginSeq;
      for (const Json item : v) emit(e, item);
      e << YAML::EndSeq;
      return;
    case Json::Kind::Object:
      if (v.empty()) e << YAML::Flow;
      e << YAML::BeginMap;
      for (const auto m : v.items()) {
        emit_key(e, m.key);
        emit(e, m.value);
      }
      e << YAML::EndMap;
      return;
  }
}

std::string finished(const YAML::Emitter& e) {
  std::string out = e.c_str();
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

void new_emitter_settings(YAML::Emitter& e) {
  e.SetNullFormat(YAML::LowerNull);
  e.SetIndent(2);
}

void emit_entries(YAML::Emitter& e, const std::vector<YamlEntry>& entries) {
  if (entries.empty()) e << YAML::Flow;
  e << YAML::BeginMap;
  for (const YamlEntry& entry : entries) {
    emit_key(e, entry.key);
    if (entry.mapping) {
      emit_entries(e, entry.members);
    } else if (entry.text) {
      e << *entry.text;  // a word of this program's own: the emitter quotes what its syntax needs
    } else {
      emit(e, entry.value);
    }
  }
  e << YAML::EndMap;
}

}  // namespace

void add_output_option(Cmd& cmd, std::optional<std::string>& into) {
  cmd.add("-o,--output", into, "Output format: json, yaml or name (no colours, titles or hints)").choices(OUTPUT_FORMATS);
}

Json _listed_records(Json answer) {
  if (answer.is_array()) return answer;
  if (!answer.is_object()) return Json();
  if (answer["items"].is_array()) return answer["items"];
  for (const auto m : answer.items())
    if (m.value.is_array()) return m.value;
  return Json();
}

std::string render_yaml(Json value) {
  YAML::Emitter e;
  new_emitter_settings(e);
  emit(e, value);
  return finished(e);
}

std::string render_yaml_list(const std::vector<Json>& records) {
  YAML::Emitter e;
  new_emitter_settings(e);
  if (records.empty()) e << YAML::Flow;
  e << YAML::BeginSeq;
  for (const Json r : records) emit(e, r);
  e << YAML::EndSeq;
  return finished(e);
}

std::string render_yaml_mapping(const std::vector<YamlEntry>& entries) {
  YAML::Emitter e;
  new_emitter_settings(e);
  emit_entries(e, entries);
  return finished(e);
}

std::string render_json(Json value) { return json_output(value) + "\n"; }

std::string _record_name(Json record) {
  if (record["name"].is_string()) return std::string(record["name"].as_string());
  return str(record["metadata"], "name");
}

std::string render_name_line(std::string_view type, Json record) {
  const std::string name = _record_name(record);
  return name.empty() ? std::string() : std::string(type) + "/" + safe_text(name) + "\n";
}

std::string render_record(Json record, std::string_view format, std::string_view type) {
  if (format == "json") return render_json(record);
  if (format == "name") return render_name_line(type, record);
  return render_yaml(record);
}

}  // namespace kiv
