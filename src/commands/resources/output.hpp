#pragma once
// `-o`/`--output` of get and describe: the generic writers of
// commands/common/output.hpp, and records of the kinds apply takes back as
// manifests.
#include <functional>
#include <string>
#include <string_view>

#include "commands/common/output.hpp"
#include "util/json.hpp"

namespace kiv {

struct ResourceKind;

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
