#include "commands/resources/output.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "commands/resources/kinds.hpp"

namespace kiv {

namespace {

// Members of a record that report what the platform observes rather than
// what it was told: they go under `status`, which apply leaves to the
// platform.
constexpr std::array<std::string_view, 16> OBSERVED = {
    "age",   "phase",        "uptime",    "pods",  "readyPods", "desiredPods", "tokensToday", "costTodayUSD",
    "url",   "lastRunPhase", "lastRunAt", "ready", "message",   "lastUsed",    "lastUsedAge", "lastUsedBy",
};

bool observed(std::string_view key) { return std::find(OBSERVED.begin(), OBSERVED.end(), key) != OBSERVED.end(); }

YamlEntry mapping(std::string key) {
  YamlEntry m;
  m.key = std::move(key);
  m.mapping = true;
  return m;
}

}  // namespace

std::string render_manifest(Json record, std::string_view manifest_kind) {
  std::vector<YamlEntry> manifest;
  if (record["apiVersion"].is_string()) manifest.push_back({.key = "apiVersion", .value = record["apiVersion"]});
  manifest.push_back({.key = "kind", .text = std::string(manifest_kind)});
  YamlEntry metadata = mapping("metadata");
  for (const std::string_view key : {"name", "namespace"})
    if (!record[key].is_null()) metadata.members.push_back({.key = std::string(key), .value = record[key]});
  manifest.push_back(std::move(metadata));
  YamlEntry spec = mapping("spec"), status = mapping("status");
  for (const auto m : record.items()) {
    if (m.key == "name" || m.key == "namespace" || m.key == "apiVersion" || m.key == "kind") continue;
    (observed(m.key) ? status : spec).members.push_back({.key = std::string(m.key), .value = m.value});
  }
  manifest.push_back(std::move(spec));
  if (!status.members.empty()) manifest.push_back(std::move(status));
  return render_yaml_mapping(manifest);
}

std::string render_output(Json answer, std::string_view format, const ResourceKind& kind, bool one,
                          const std::function<bool(Json)>& keep) {
  if (one) {
    if (format == "yaml" && !kind.manifest_kind.empty() && answer.is_object())
      return render_manifest(answer, kind.manifest_kind);
    return render_record(answer, format, kind.kind);
  }

  std::vector<Json> records;
  for (const Json r : _listed_records(answer))
    if (!keep || keep(r)) records.push_back(r);
  std::string out;
  if (format == "json") {
    // The array's own layout: each record one level in.
    if (records.empty()) return "[]\n";
    out = "[";
    for (const Json r : records) {
      out += out.size() == 1 ? "\n  " : ",\n  ";
      for (const char c : json_output(r)) {
        out.push_back(c);
        if (c == '\n') out += "  ";  // line ends occur only between members: texts hold them escaped
      }
    }
    return out + "\n]\n";
  }
  for (const Json r : records) {
    if (format == "name") {
      out += render_name_line(kind.kind, r);
    } else if (!kind.manifest_kind.empty()) {
      // One manifest document per record, which apply takes as they are.
      if (!out.empty()) out += "---\n";
      out += r.is_object() ? render_manifest(r, kind.manifest_kind) : render_yaml(r);
    }
  }
  if (format == "yaml" && kind.manifest_kind.empty()) return render_yaml_list(records);
  return out;
}

}  // namespace kiv
