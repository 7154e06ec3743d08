#pragma once
// `-o`/`--output`: the platform's answer as data for other programs (JSON,
// YAML, or one "type/name" line), with no styles, titles or hints. Shared by
// every family that prints a record or a list of them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace kiv {

class Cmd;

// The values -o takes.
inline const std::vector<std::string> OUTPUT_FORMATS = {"json", "yaml", "name"};

// Declares `-o,--output` on `cmd`: one of OUTPUT_FORMATS, anything else a
// usage error.
void add_output_option(Cmd& cmd, std::optional<std::string>& into);

// The records of a list answer: the array itself, or the array an object
// wraps ("items", "events", or its first array member); null for anything
// else.
Json _listed_records(Json answer);

// One answer as received, pretty with two-space indent, members in the
// order received; ends with a line end.
std::string render_json(Json value);

// One value as a YAML document (no "---" line): members in the order
// received; strings that a YAML reader could take for a number, a boolean,
// null or a date in double quotes; multi-line strings as literal blocks
// where a block gives back exactly the same text, else double-quoted with
// escapes; control characters only as escapes. Ends with a line end.
std::string render_yaml(Json value);

// Records as one YAML sequence ("[]" when there are none).
std::string render_yaml_list(const std::vector<Json>& records);

// A mapping put together from parts of records (a manifest's sections),
// written with the rules of render_yaml.
struct YamlEntry {
  std::string key;
  Json value;                       // written as render_yaml writes it, unless
  std::optional<std::string> text;  // a word of this program's own is given,
  bool mapping = false;             // or this entry is a nested mapping of
  std::vector<YamlEntry> members;   // these entries ("{}" when there are none)
};
std::string render_yaml_mapping(const std::vector<YamlEntry>& entries);

// One record's name: its own "name", or its metadata's; empty when it has
// neither.
std::string _record_name(Json record);

// One "type/name" line for a record (terminal-safe), or nothing when the
// record carries no name.
std::string render_name_line(std::string_view type, Json record);

// One record in `format` ("json", "yaml" or "name"), `type` being the word
// of its `name` line.
std::string render_record(Json record, std::string_view format, std::string_view type);

}  // namespace kiv
