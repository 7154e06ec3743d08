#pragma once
// `-o`/`--output`: the platform's answer as data for other programs (JSON,
// YAML, or one "type/name" line per resource), with no styles, titles or
// hints.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace kiv {

struct ResourceKind;

// The values -o takes.
inline const std::vector<std::string> OUTPUT_FORMATS = {"json", "yaml", "name"};

// The records of a list answer: the array itself, or the array an object
// wraps ("items", "events", or its first array member); null for anything
// else.
Json _listed_records(Json answer);

// One value as a YAML document (no "---" line): members in the order
// received; strings that a YAML reader could take for a number, a boolean,
// null or a date in double quotes; multi-line strings as literal blocks
// where a block gives back exactly the same text, else double-quoted with
// escapes; control characters only as escapes. Ends with a line end.
std::string render_yaml(Json value);

// Records as one YAML sequence ("[]" when there are none).
std::string render_yaml_list(const std::vector<Json>& records);

// One record of a kind that `kiv apply` takes back, as a manifest:
// apiVersion (when the record carries one), kind, metadata (name and
// namespace), spec (every other member, in order), status (the members the
// platform observes rather than is told: phase, age, usage, readiness, ...).
std::string render_manifest(Json record, std::string_view manifest_kind);

// The answer of a `get` in `format` ("json", "yaml" or "name"); `one` for
// the answer for one resource, otherwise a list, of which `keep` (when set)
// says which records to give.
std::string render_output(Json answer, std::string_view format, const ResourceKind& kind, bool one,
                          const std::function<bool(Json)>& keep = {});

}  // namespace kiv
