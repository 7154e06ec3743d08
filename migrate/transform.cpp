/*
 * Rewrites a v1 Agent into a v1beta2 one and sorts a list of Agents by whether that can be done.
 * Both entry points read the JSON through the small helpers below, which take a missing or wrongly
 * typed field as a default instead of throwing. v1_problems is the gate: the rewrite indexes into
 * the document without further checks once it has returned an empty list. classify puts its own
 * tests first and calls transform_spec only for an Agent that passed them, to get the plan lines.
 * No state is kept between calls.
 */
#include "migrate/transform.hpp"

#include <stdexcept>

namespace kiv_migrate {

namespace {

// Metadata the platform keeps for itself: sending it back would make the
// apply a conflicting update of a stale version rather than a new shape.
const char* const SERVER_METADATA[] = {"uid",           "resourceVersion",   "generation",
                                       "creationTimestamp", "managedFields", "selfLink",
                                       "deletionTimestamp", "deletionGracePeriodSeconds"};

// The v1 spec fields that are renamed or reshaped, and the v1beta2 fields
// they become. A v1 spec that already holds the new field beside the old one
// cannot be rewritten without choosing between them.
struct Rename {
  const char* from;
  const char* to;
};
// skills is not listed because it keeps its key, so an old and a new form cannot stand side by
// side.
const Rename RENAMES[] = {{"model", "models"}, {"systemPrompt", "instructions"}, {"services", "providers"}};

// Fields of the v1 spec that the rewrite consumes; everything else is kept.
bool consumed(const std::string& key) {
  // A field that transform_spec starts to rewrite must be added here too. Otherwise its last loop
  // copies the old value across; for skills that would put the plain names back over the reshaped
  // list.
  return key == "type" || key == "model" || key == "modelProvider" || key == "systemPrompt" || key == "services" ||
         key == "skills" || key == "mcpServers";
}

// A value of another type counts as missing: {"name": 5} read for "name" gives def.
std::string text_or(const Json& obj, const char* key, const std::string& def = "") {
  if (!obj.is_object()) return def;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : def;
}

// Null counts as absent. The pointer points into obj, so obj must outlive it.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// value() throws on anything but an object, and classify passes list elements of any type through
// entry, hence the test first.
std::string name_of(const Json& raw) { return text_or(raw.is_object() ? raw.value("metadata", Json()) : Json(), "name"); }

std::string namespace_of(const Json& raw) {
  return text_or(raw.is_object() ? raw.value("metadata", Json()) : Json(), "namespace");
}

Json extra_of(const Json& raw) {
  Json extra = Json::object();
  const std::string ns = namespace_of(raw);
  if (!ns.empty()) extra["namespace"] = ns;
  return extra;
}

// An empty list passes; an empty name or a non-text element does not.
bool is_name_list(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) return false;
  return true;
}

// The servers of a non-empty spec.mcpServers (a list of names or of objects
// with a name, or a map keyed by name); an empty one holds none.
std::vector<std::string> mcp_servers(const Json& spec) {
  // The names are copied out, so callers can pass a temporary spec.
  std::vector<std::string> names;
  const Json* m = member(spec, "mcpServers");
  if (!m) return names;
  if (m->is_object()) {
    for (auto it = m->begin(); it != m->end(); ++it) names.push_back(it.key());
  } else if (m->is_array()) {
    for (const auto& e : *m) names.push_back(e.is_string() ? e.get<std::string>() : text_or(e, "name", "(unnamed)"));
  } else {
    // A value of any other type still has to block the migration, so its type stands in for a
    // name: 5 gives "(number)".
    names.push_back("(" + std::string(m->type_name()) + ")");
  }
  return names;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

Json entry(const Json& raw, Json plan) {
  std::string name = name_of(raw);
  // For an element that is not an object, such as 5, the name is "" and extra is {}.
  return Json::array({name, std::move(plan), extra_of(raw)});
}

Json references(const Json& names) {
  Json refs = Json::array();
  // The double braces build an object from one key and value: "a" becomes {"name": "a"}.
  for (const auto& n : names) refs.push_back(Json{{"name", n}});
  return refs;
}

}  // namespace

bool is_session_child(std::string_view name) {
  // Starting rfind at 0 makes it a prefix test: "conv-1" matches, "my-conv-1" does not. "-wh-" may
  // stand anywhere, as in "bot-wh-7".
  return name.rfind("conv-", 0) == 0 || name.find("-wh-") != std::string_view::npos;
}

std::vector<std::string> v1_problems(const Json& raw) {
  // Problems are collected rather than stopping at the first, so one run shows them together. Only
  // a spec that is missing or not an object returns early, since the later checks look inside it.
  std::vector<std::string> problems;
  if (name_of(raw).empty()) problems.push_back("metadata.name is missing");
  const Json* spec = member(raw, "spec");
  if (!spec) {
    problems.push_back("spec is missing");
    return problems;
  }
  if (!spec->is_object()) {
    problems.push_back("spec is not an object");
    return problems;
  }
  const Json* model = member(*spec, "model");
  // The type test must come before get_ref, which throws when the value is not text.
  if (!model || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    problems.push_back("spec.model is missing; a v1beta2 Agent needs at least one model");
  }
  if (const Json* type = member(*spec, "type")) {
    // A value that is not text is dumped so that the message can show it: 5 is reported as '5'.
    const std::string t = type->is_string() ? type->get<std::string>() : type->dump();
    if (t != "service" && t != "task") problems.push_back("spec.type must be service or task, not '" + t + "'");
  }
  for (const char* key : {"modelProvider", "systemPrompt"}) {
    if (const Json* v = member(*spec, key); v && !v->is_string()) {
      problems.push_back("spec." + std::string(key) + " must be text");
    }
  }
  if (const Json* v = member(*spec, "services"); v && !is_name_list(*v)) {
    problems.push_back("spec.services must be a list of Provider names");
  }
  if (const Json* v = member(*spec, "skills"); v && !is_name_list(*v)) {
    problems.push_back("spec.skills must be a list of Skill names");
  }
  for (const Rename& r : RENAMES) {
    // With both set, the copying loop in transform_spec would write the existing new field over
    // the one built from the old.
    if (member(*spec, r.from) && member(*spec, r.to)) {
      problems.push_back("spec." + std::string(r.from) + " and spec." + r.to + " are both set; keep one");
    }
  }
  return problems;
}

Json transform_spec(const Json& raw) {
  // The reasons take the place of the plan, so callers tell a refusal by the null document.
  const auto refuse = [](std::vector<std::string> reasons) { return Json::array({nullptr, reasons, nullptr}); };
  if (!raw.is_object()) return refuse({"not a JSON object"});
  const std::string api_version = text_or(raw, "apiVersion");
  if (api_version == V1BETA2) return refuse({"already " + std::string(V1BETA2)});
  if (api_version != V1) return refuse({"apiVersion '" + api_version + "' is not " + V1});
  if (const std::string kind = text_or(raw, "kind", "Agent"); kind != "Agent") {
    return refuse({"kind is '" + kind + "', not Agent"});
  }
  if (is_session_child(name_of(raw))) return refuse({"a session child of the v1 model; it is deleted, not migrated"});
  // Tested before v1_problems, as in classify, so an Agent with servers and other faults is
  // reported for its servers.
  if (const auto servers = mcp_servers(raw.value("spec", Json())); !servers.empty()) {
    return refuse({"spec.mcpServers is set: " + joined(servers)});
  }
  if (auto problems = v1_problems(raw); !problems.empty()) return refuse(problems);

  // Indexing a const Json by a missing key is undefined behaviour. v1_problems has shown that spec
  // is an object and that metadata holds a name, so this and the loop over metadata must stay
  // below it.
  const Json& spec = raw["spec"];
  Json plan = Json::array();
  plan.push_back("apiVersion " + std::string(V1) + " → " + V1BETA2);

  Json doc = Json::object();
  doc["apiVersion"] = V1BETA2;
  doc["kind"] = "Agent";
  Json metadata = Json::object();
  for (auto it = raw["metadata"].begin(); it != raw["metadata"].end(); ++it) {
    bool server_owned = false;
    for (const char* k : SERVER_METADATA) server_owned = server_owned || it.key() == k;
    if (!server_owned) metadata[it.key()] = it.value();
  }
  doc["metadata"] = metadata;

  Json out = Json::object();
  if (const Json* type = member(spec, "type")) {
    out["type"] = *type;
  } else {
    out["type"] = "service";
    plan.push_back("spec.type: service (the v1 default, now written out)");
  }
  Json model = Json{{"name", spec["model"]}};
  plan.push_back("spec.model → spec.models[0].name");
  if (const Json* provider = member(spec, "modelProvider")) {
    model["provider"] = *provider;
    plan.push_back("spec.modelProvider → spec.models[0].provider");
  }
  out["models"] = Json::array({model});
  if (const Json* prompt = member(spec, "systemPrompt")) {
    out["instructions"] = *prompt;
    plan.push_back("spec.systemPrompt → spec.instructions");
  }
  if (const Json* services = member(spec, "services")) {
    out["providers"] = references(*services);
    plan.push_back("spec.services → spec.providers[].name (" + std::to_string(services->size()) + ")");
  }
  if (const Json* skills = member(spec, "skills")) {
    out["skills"] = references(*skills);
    plan.push_back("spec.skills → spec.skills[].name (" + std::to_string(skills->size()) + ")");
  }
  // A non-empty mcpServers was refused above, so what is left here is empty or null.
  if (spec.contains("mcpServers")) plan.push_back("spec.mcpServers (empty) dropped");
  Json kept = Json::array();
  // Fields unknown to the rewrite pass through unchanged: replicas: 2 stays as it is, and
  // "replicas" is listed in kept.
  for (auto it = spec.begin(); it != spec.end(); ++it) {
    if (consumed(it.key())) continue;
    out[it.key()] = it.value();
    kept.push_back(it.key());
  }
  doc["spec"] = out;
  // The document is built from new keys, so status is already left out; this only tells the user.
  if (raw.contains("status")) plan.push_back("status dropped (the platform reports it afresh)");
  return Json::array({doc, plan, kept});
}

Json classify(const Json& raw_agents) {
  if (!raw_agents.is_array()) throw std::invalid_argument("the input is not a list of Agent documents");
  Json buckets = Json::object();
  // ordered_json keeps insertion order, so this loop fixes the order of the buckets in the output
  // and makes empty ones appear as [].
  for (const char* key : {"migrate", "child", "mcp", "invalid", "v1beta2"}) buckets[key] = Json::array();

  for (const Json& raw : raw_agents) {
    if (!raw.is_object()) {
      buckets["invalid"].push_back(entry(raw, Json::array({"not a JSON object"})));
      continue;
    }
    const std::string api_version = text_or(raw, "apiVersion");
    const std::string kind = text_or(raw, "kind", "Agent");
    if (kind != "Agent") {
      buckets["invalid"].push_back(entry(raw, Json::array({"kind is '" + kind + "', not Agent"})));
    } else if (api_version == V1BETA2) {
      buckets["v1beta2"].push_back(entry(raw, Json::array()));
    } else if (api_version != V1) {
      const std::string shown = api_version.empty() ? "apiVersion is missing" : "apiVersion '" + api_version + "'";
      buckets["invalid"].push_back(entry(raw, Json::array({shown + "; expected " + std::string(V1) + " or " + V1BETA2})));
    } else if (is_session_child(name_of(raw))) {
      // The first matching branch wins: a session child with a broken spec lands in child, not in
      // invalid.
      buckets["child"].push_back(entry(raw, Json::array({"session child of the v1 model; v1beta2 keeps sessions apart"})));
    } else if (const auto servers = mcp_servers(raw.value("spec", Json())); !servers.empty()) {
      buckets["mcp"].push_back(entry(raw, Json::array({"spec.mcpServers: " + joined(servers),
                                                       "make each a Provider with type: mcp, list it in "
                                                       "spec.services, remove spec.mcpServers, then run again"})));
    } else if (auto problems = v1_problems(raw); !problems.empty()) {
      buckets["invalid"].push_back(entry(raw, Json(problems)));
    } else {
      // Element 1 is the plan only because the branches above cover each ground on which
      // transform_spec refuses. A new refusal there needs a branch here, or its reasons would be
      // shown as a plan.
      buckets["migrate"].push_back(entry(raw, transform_spec(raw)[1]));
    }
  }
  return buckets;
}

}  // namespace kiv_migrate
