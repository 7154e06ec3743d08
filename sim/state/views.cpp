/*
 * Builds the JSON that describes agents, sessions, providers, files, memories, evals and keys from
 * the stored objects, without changing them. Phase, URL, pod counts and problems of an agent are
 * worked out on each call from its document and the current world: agent_problem() feeds
 * agent_phase(), which feeds agent_pods(), and the summary and detail views combine them. Json
 * keeps insertion order, so the order of the assignments is the order of the output. Many optional
 * fields are left out when they have no value. No lock is taken here, so the world must not change
 * during a call.
 */
#include "state/views.hpp"

#include <algorithm>

#include "state/crypto.hpp"
#include "state/text.hpp"

namespace kivsim {

namespace {

// Returns a reference into doc, valid only while doc lives, or a shared empty object when "spec"
// is missing or not an object. Callers can therefore use find() and value() without checking
// first.
const Json& spec_of(const Json& doc) {
  static const Json empty = Json::object();
  auto it = doc.find("spec");
  return it != doc.end() && it->is_object() ? *it : empty;
}

// A value that is not a string reads as empty, just like a missing key, so a badly typed field
// does not throw.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of names written as texts or as {name: ...} objects.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  // Order and duplicates are kept. Objects without a non-empty "name" and entries of other types
  // are skipped.
  for (const Json& e : list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
    if (e.is_object()) {
      std::string n = text(e, "name");
      if (!n.empty()) out.push_back(n);
    }
  }
  return out;
}

Json strings(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

void usage_fields(const World& w, const std::string& kind, const Record& r, TimePoint now, Json& out) {
  // The key has the form "Provider/ns/name", so kind must be spelled as it was when the use was
  // recorded. Without a mark no field is added.
  auto it = w.last_used.find(kind + "/" + r.ns + "/" + r.name);
  if (it == w.last_used.end()) return;
  out["lastUsed"] = iso(it->second.at);
  out["lastUsedAge"] = age(it->second.at, now);
  out["lastUsedBy"] = it->second.by;
}

}  // namespace

// Only the exact text "task" makes a task; a missing, misspelt or non-string type counts as a
// service.
std::string agent_type(const Json& doc) {
  return text(spec_of(doc), "type") == "task" ? "task" : "service";
}

std::vector<std::string> agent_model_refs(const Json& doc) {
  const Json& spec = spec_of(doc);
  std::vector<std::string> out;
  // A "models" array wins even when it is empty; the single "model" field is read only when there
  // is no such array. An object with name "m1" and provider "p1" becomes "p1/m1", and plain texts
  // are taken as they are.
  if (auto it = spec.find("models"); it != spec.end() && it->is_array()) {
    for (const Json& m : *it) {
      if (m.is_string()) out.push_back(m.get<std::string>());
      if (m.is_object()) {
        const std::string name = text(m, "name"), provider = text(m, "provider");
        if (!name.empty()) out.push_back(provider.empty() ? name : provider + "/" + name);
      }
    }
  } else if (std::string model = text(spec, "model"); !model.empty()) {
    const std::string provider = text(spec, "modelProvider");
    out.push_back(provider.empty() ? model : provider + "/" + model);
  }
  return out;
}

std::vector<std::string> agent_provider_refs(const Json& doc) {
  const Json& spec = spec_of(doc);
  // A present "providers" key hides "services" even if it is not a list, in which case there are
  // no names. contains() must come first because operator[] on a const Json requires the key to
  // exist.
  if (spec.contains("providers")) return names_of(spec["providers"]);
  return names_of(spec.value("services", Json::array()));
}

// value() throws on anything but an object, which spec_of() rules out.
std::vector<std::string> agent_skill_refs(const Json& doc) { return names_of(spec_of(doc).value("skills", Json::array())); }

std::string agent_instructions(const Json& doc) {
  const Json& spec = spec_of(doc);
  std::string s = text(spec, "instructions");
  // "systemPrompt" is the fallback when "instructions" is missing, empty or not a string.
  return s.empty() ? text(spec, "systemPrompt") : s;
}

// Reports the first reference that does not resolve, checking model providers, then providers,
// then skills, all in the agent's own namespace. An empty result means no problem, and
// agent_phase() depends on that.
std::string agent_problem(const World& w, const Agent& a) {
  for (const std::string& ref : agent_model_refs(a.doc)) {
    const auto slash = ref.find('/');
    // A model without a slash names no provider, so there is nothing to look up. Otherwise the
    // part before the first slash is the provider.
    if (slash == std::string::npos) continue;
    const std::string mp = ref.substr(0, slash);
    if (!w.record("ModelProvider", a.ns, mp)) return "ModelProvider '" + mp + "' not found in namespace " + a.ns;
  }
  for (const std::string& p : agent_provider_refs(a.doc))
    if (!w.record("Provider", a.ns, p)) return "Provider '" + p + "' not found in namespace " + a.ns;
  for (const std::string& s : agent_skill_refs(a.doc))
    if (!w.skills.find(a.ns, s)) return "Skill '" + s + "' not found in namespace " + a.ns;
  return {};
}

std::string agent_phase(const World& w, const Agent& a, TimePoint now) {
  // An unresolved reference overrides everything else, including sessions that are still running.
  if (!agent_problem(w, a).empty()) return "Failed";
  // A service counts as "Creating" for its first two seconds and as "Running" from then on; this
  // rests on its age alone, not on its replicas.
  if (agent_type(a.doc) == "service") return now - a.created < std::chrono::seconds(2) ? "Creating" : "Running";
  for (const Session* s : w.sessions.in(a.ns))
    if (s->agent == a.name && (s->phase == "Running" || s->phase == "Pending")) return "Running";
  // A task with no active session is "Scheduled" if it has a schedule, otherwise "Ready".
  return text(spec_of(a.doc), "schedule").empty() ? "Ready" : "Scheduled";
}

std::string agent_url(const World& w, const Agent& a) {
  // Tasks have no URL; the views take the empty text as a sign to leave the field out.
  if (agent_type(a.doc) != "service") return {};
  return w.base_url + "/public/" + a.ns + "/" + a.name;
}

namespace {

// Pending sessions count as well, by the same test as in agent_phase(), and the two should be
// changed together.
int running_sessions(const World& w, const Agent& a) {
  int n = 0;
  for (const Session* s : w.sessions.in(a.ns))
    if (s->agent == a.name && (s->phase == "Running" || s->phase == "Pending")) ++n;
  return n;
}

Json model_names(const Json& doc) {
  Json out = Json::array();
  for (const std::string& ref : agent_model_refs(doc)) {
    const auto slash = ref.find('/');
    // Cuts only at the first slash: "p1/org/m1" becomes "org/m1", and a name without a slash stays
    // whole.
    out.push_back(slash == std::string::npos ? ref : ref.substr(slash + 1));
  }
  return out;
}

}  // namespace

std::pair<int, int> agent_pods(const World& w, const Agent& a, TimePoint now) {
  if (agent_type(a.doc) == "service") {
    // A service wants at least one pod even if the stored number is 0. Ready pods are held between
    // 0 and desired, so 5 current with 3 desired gives 3 of 3, and they are 0 while the phase is
    // "Creating" or "Failed".
    const int desired = std::max(1, a.desired_replicas);
    const int ready = agent_phase(w, a, now) == "Running" ? std::clamp(a.current_replicas, 0, desired) : 0;
    return {ready, desired};
  }
  // A task has no replicas of its own: each active session counts as one pod that is both ready
  // and desired.
  const int n = running_sessions(w, a);
  return {n, n};
}

Json agent_summary(const World& w, const Agent& a, TimePoint now) {
  const std::string type = agent_type(a.doc);
  Json j = {{"name", a.name}, {"namespace", a.ns}, {"type", type}, {"phase", agent_phase(w, a, now)}};
  if (type == "service") {
    j["uptime"] = age(a.created, now);
    const auto [ready, desired] = agent_pods(w, a, now);
    // For a service "pods" is a text such as "1/2"; for a task it is a number, and it is missing
    // when no session is active.
    j["pods"] = std::to_string(ready) + "/" + std::to_string(desired);
  } else if (int n = running_sessions(w, a); n > 0) {
    j["pods"] = n;
  }
  j["models"] = model_names(a.doc);
  j["tokensToday"] = a.tokens_today;
  // Rounds to four decimals by adding a half and truncating: 0.12346 becomes 1235.1, then 1235,
  // then 0.1235. This rounds correctly only for amounts that are not negative.
  j["costTodayUSD"] = static_cast<double>(static_cast<long long>(a.cost_today * 10000 + 0.5)) / 10000;
  if (std::string url = agent_url(w, a); !url.empty()) j["url"] = url;
  j["services"] = strings(agent_provider_refs(a.doc));
  j["skills"] = strings(agent_skill_refs(a.doc));
  j["apiVersion"] = text(a.doc, "apiVersion");
  return j;
}

Json agent_detail(const World& w, const Agent& a, TimePoint now) {
  const std::string type = agent_type(a.doc);
  const Json& spec = spec_of(a.doc);
  const std::string phase = agent_phase(w, a, now);
  Json j = {{"name", a.name}, {"namespace", a.ns}, {"type", type}, {"phase", phase}, {"age", age(a.created, now)}};
  if (std::string url = agent_url(w, a); !url.empty()) j["url"] = url;
  j["models"] = model_names(a.doc);
  j["services"] = strings(agent_provider_refs(a.doc));
  j["skills"] = strings(agent_skill_refs(a.doc));
  if (std::string schedule = text(spec, "schedule"); !schedule.empty()) j["schedule"] = schedule;
  if (!a.last_run_phase.empty()) j["lastRunPhase"] = a.last_run_phase;
  if (a.last_run_at) j["lastRunAt"] = iso(*a.last_run_at);
  j["tokensToday"] = a.tokens_today;
  const auto [ready, desired] = agent_pods(w, a, now);
  j["readyPods"] = ready;
  j["desiredPods"] = desired;
  // The same check decides the "Failed" phase, so "message" is present exactly when the phase is
  // "Failed".
  if (std::string problem = agent_problem(w, a); !problem.empty()) j["message"] = problem;
  if (auto ops = spec.find("ops"); ops != spec.end() && ops->is_object()) j["ops"] = *ops;
  j["instructions"] = agent_instructions(a.doc);
  return j;
}

Json agent_usage(const World&, const Agent& a, TimePoint now) {
  Json j = Json::object();
  // All three keys are written, with an empty list for a kind the agent has not used.
  for (const char* kind : {"modelProviders", "providers", "secrets"}) {
    Json list = Json::array();
    if (auto it = a.used.find(kind); it != a.used.end()) {
      // Copied so that the marks can be sorted latest first without touching the agent's own data.
      // Marks with equal times may come out in either order.
      std::vector<std::pair<std::string, UsageMark>> marks(it->second.begin(), it->second.end());
      std::sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) { return x.second.at > y.second.at; });
      for (const auto& [name, mark] : marks)
        list.push_back({{"name", name}, {"lastUsedAge", age(mark.at, now)}, {"lastUsedBy", mark.by}});
    }
    j[kind] = list;
  }
  return j;
}

Json scaling_status(const Agent& a) {
  const Json& spec = spec_of(a.doc);
  auto it = spec.find("autoscaling");
  // Autoscaling is on unless the section is missing or "enabled" is literally false. Comparing as
  // Json avoids a conversion that would throw on another type, so a text such as "no" still counts
  // as on.
  if (it == spec.end() || !it->is_object() || it->value("enabled", Json(true)) == Json(false)) {
    return {{"name", a.name}, {"autoscalingEnabled", false}};
  }
  const Json& as = *it;
  Json j = {{"name", a.name},
            {"autoscalingEnabled", true},
            {"currentReplicas", a.current_replicas},
            {"desiredReplicas", a.desired_replicas},
            {"minReplicas", as.value("minReplicas", Json(1))},
            {"maxReplicas", as.value("maxReplicas", Json(3))}};
  if (a.last_scale) j["lastScaleTime"] = iso(*a.last_scale);
  j["metrics"] = as.value("metrics", Json::array());
  j["pollIntervalSeconds"] = as.value("pollIntervalSeconds", Json(30));
  j["scaleUpCooldownSeconds"] = as.value("scaleUpCooldownSeconds", Json(60));
  j["scaleDownCooldownSeconds"] = as.value("scaleDownCooldownSeconds", Json(300));
  return j;
}

Json session_summary(const Session& s) {
  return {{"name", s.name},     {"namespace", s.ns},       {"agent", s.agent},
          {"phase", s.phase},   {"title", s.title},        {"tokensUsed", s.tokens},
          {"startedAt", iso(s.started)}};
}

Json session_detail(const Session& s) {
  // Job and pod names are derived from the session: name "s1" with pod "x" gives "s1-job" and
  // "s1-job-x".
  Json j = {{"name", s.name},       {"namespace", s.ns},          {"type", "task"},
            {"phase", s.phase},     {"agentDefinition", s.agent}, {"title", s.title},
            {"jobName", s.name + "-job"}, {"podName", s.name + "-job-" + s.pod}, {"startedAt", iso(s.started)}};
  if (s.completed) j["completedAt"] = iso(*s.completed);
  j["tokensUsed"] = s.tokens;
  if (!s.message.empty()) j["message"] = s.message;
  return j;
}

Json model_provider_view(const World& w, const Record& r, TimePoint now) {
  const Json& d = r.data;
  Json j = {{"name", r.name}, {"namespace", r.ns}, {"age", age(r.created, now)}, {"provider", text(d, "provider")}};
  // Only the listed keys are copied, and only if present. A new field in the record stays out of
  // the view until it is added here.
  for (const char* k : {"endpoint", "allowedModels", "deniedModels", "maxTokensPerDay", "secretName"})
    if (d.contains(k)) j[k] = d[k];
  // Readiness is worked out on each call: the named secret must exist in the same namespace, and
  // the stored "ready" must not be false. A missing secret also replaces any stored message, since
  // it is the more direct cause.
  const bool has_key = w.record("Secret", r.ns, text(d, "secretName")) != nullptr;
  j["ready"] = has_key && d.value("ready", Json(true)) != Json(false);
  if (!has_key)
    j["message"] = "Secret '" + text(d, "secretName") + "' not found";
  else if (d.contains("message"))
    j["message"] = d["message"];
  usage_fields(w, "ModelProvider", r, now, j);
  j["externalAccess"] = d.value("externalAccess", Json{{"enabled", false}});  // any JSON: no conversion
  return j;
}

Json provider_view(const World& w, const Record& r, TimePoint now) {
  const Json& d = r.data;
  Json j = {{"name", r.name}, {"namespace", r.ns}, {"age", age(r.created, now)}};
  // Absent keys are left out rather than written as null.
  for (const char* k : {"provider", "host", "authType", "secretName", "secretKey", "agentEnvVar", "policy",
                        "enforcement", "scope"})
    if (d.contains(k)) j[k] = d[k];
  usage_fields(w, "Provider", r, now, j);
  return j;
}

Json secret_view(const World& w, const Record& r, TimePoint now) {
  Json keys = Json::array();
  if (auto it = r.data.find("data"); it != r.data.end() && it->is_object())
    for (const auto& [k, v] : it->items()) keys.push_back(k);
  Json j = {{"name", r.name}, {"namespace", r.ns}, {"age", age(r.created, now)}, {"keys", keys}};
  usage_fields(w, "Secret", r, now, j);
  return j;
}

Json model_binding_view(const Record& r, TimePoint now) {
  Json j = {{"name", r.name}, {"namespace", r.ns}, {"age", age(r.created, now)}};
  for (const char* k : {"provider", "model", "maxTokensPerDay", "maxTokensPerRequest", "secretName", "secretKey"})
    if (r.data.contains(k)) j[k] = r.data[k];
  return j;
}

Json guard_view(const Record& r) {
  Json j = {{"name", r.name}, {"namespace", r.ns}};
  for (const char* k : {"type", "enforcement", "ready", "endpoint"})
    if (r.data.contains(k)) j[k] = r.data[k];
  return j;
}

Json file_summary(const StoredFile& f) {
  // versions runs oldest first, so the last one is current. It must hold at least one version,
  // since back() on an empty container is undefined.
  const FileVersion& v = f.versions.back();
  Json j = {{"name", f.name},
            {"namespace", f.ns},
            {"filename", f.filename},
            {"mimeType", f.mime},
            {"currentVersion", v.version},
            {"sizeBytes", v.size},
            {"ready", true}};
  if (!f.description.empty()) j["description"] = f.description;
  j["createdAt"] = iso(f.created);
  j["updatedAt"] = iso(f.updated);
  return j;
}

Json file_detail(const StoredFile& f) {
  Json j = file_summary(f);
  Json versions = Json::array();
  // Walks backwards so that the newest version comes first.
  for (auto it = f.versions.rbegin(); it != f.versions.rend(); ++it)
    versions.push_back({{"version", it->version},
                        {"sizeBytes", it->size},
                        {"createdAt", iso(it->created)},
                        {"createdBy", it->created_by},
                        {"sha256", it->sha256}});
  j["versions"] = versions;
  return j;
}

Json skill_summary(const Skill& s) {
  Json j = {{"name", s.name}, {"namespace", s.ns}, {"fileCount", s.files.size()}};
  if (!s.description.empty()) j["description"] = s.description;
  j["updatedAt"] = iso(s.updated);
  return j;
}

Json skill_detail(const Skill& s) {
  Json j = skill_summary(s);
  Json files = Json::array();
  // Lists the size in bytes of each file, not its content.
  for (const auto& [path, content] : s.files) files.push_back({{"path", path}, {"sizeBytes", content.size()}});
  j["files"] = files;
  return j;
}

Json memory_view(const Memory& m) {
  std::uint64_t total = 0;
  // Sums the current entries only; the content kept in past versions is not part of the total.
  for (const auto& [path, e] : m.entries) total += e.content.size();
  Json j = {{"name", m.name}, {"namespace", m.ns}, {"phase", m.archived ? "Archived" : "Ready"}};
  if (!m.description.empty()) j["description"] = m.description;
  j["entryCount"] = m.entries.size();
  j["totalSizeHuman"] = human_size(total);
  j["versionCount"] = m.versions.size();
  // The versions are read as oldest first, so a change to the order in which they are added would
  // make this time wrong.
  if (!m.versions.empty()) j["oldestVersionAt"] = iso(m.versions.front().created);
  j["archived"] = m.archived;
  if (m.archived_at) j["archivedAt"] = iso(*m.archived_at);
  // Shows 30 days when no limit is set on the memory.
  j["retention"] = {{"versionDays", m.version_days.value_or(30)}, {"minVersionsKept", m.min_versions_kept}};
  if (!m.size.empty()) j["storage"] = {{"size", m.size}};
  return j;
}

Json memory_entry_summary(const std::string& path, const MemoryEntry& e) {
  return {{"path", path},
          {"sizeBytes", e.content.size()},
          {"contentSha256", sha256_hex(e.content)},
          {"updatedAt", iso(e.updated)}};
}

Json memory_version_summary(const Memory&, const MemoryVersion& v) {
  return {{"id", v.id}, {"operation", v.operation}, {"path", v.path}, {"createdBy", v.created_by},
          {"createdAt", iso(v.created)}, {"redacted", v.redacted}};
}

Json memory_version_detail(const Memory& m, const MemoryVersion& v) {
  Json j = {{"id", v.id},
            {"memory", m.name},
            {"path", v.path},
            {"operation", v.operation},
            {"sizeBytes", v.redacted ? 0 : v.content.size()},
            {"createdAt", iso(v.created)},
            {"createdBy", v.created_by},
            {"redacted", v.redacted}};
  if (v.redacted_at) j["redactedAt"] = iso(*v.redacted_at);
  // The key is left out, not set to an empty text, so a reader can tell a version without content
  // from one whose content is empty.
  if (v.has_content && !v.redacted) j["content"] = v.content;
  return j;
}

Json eval_view(const Eval& e) {
  Json j = {{"name", e.name}, {"namespace", e.ns}, {"targetAgent", e.target}, {"phase", e.phase}};
  // The score is shown only together with a result; before the first result it would look like a
  // real score.
  if (!e.last_result.empty()) {
    j["lastResult"] = e.last_result;
    j["lastScore"] = e.last_score;
  }
  j["passingFixtures"] = e.passing;
  j["failingFixtures"] = e.failing;
  j["totalFixtures"] = e.fixtures.size();
  if (e.last_run_at) {
    j["lastRunAt"] = iso(*e.last_run_at);
    // The duration appears only beside a run time, and only when it is positive.
    if (e.duration > 0) j["lastRunDurationSeconds"] = e.duration;
  }
  if (!e.schedule.empty()) j["schedule"] = e.schedule;
  if (!e.judge_model.empty()) j["judge"] = {{"model", e.judge_model}};
  if (!e.message.empty()) j["message"] = e.message;
  j["fixtureResults"] = e.fixture_results;
  return j;
}

Json access_key_view(const World& w, const AccessKey& k) {
  Json j = {{"name", k.name},
            {"namespace", k.ns},
            {"description", k.description},
            {"providers", k.providers},
            {"modelProviders", k.model_providers},
            {"expiresAt", k.expires_at},
            {"limits", k.limits},
            {"restrictions", k.restrictions},
            {"revoked", k.revoked},
            {"requestsToday", k.requests_today},
            {"tokensToday", k.tokens_today},
            {"createdAt", iso(k.created)}};
  Json dangling = Json::object();
  Json missing_p = Json::array(), missing_mp = Json::array();
  // References are looked up each time the key is viewed, so one whose target was deleted later
  // shows up here. They are only reported, not removed, and entries that are not texts are
  // skipped.
  for (const Json& p : k.providers)
    if (p.is_string() && !w.record("Provider", k.ns, p.get<std::string>())) missing_p.push_back(p);
  for (const Json& p : k.model_providers)
    if (p.is_string() && !w.record("ModelProvider", k.ns, p.get<std::string>())) missing_mp.push_back(p);
  if (!missing_p.empty()) dangling["providers"] = missing_p;
  if (!missing_mp.empty()) dangling["modelProviders"] = missing_mp;
  // Left out entirely when every reference resolves.
  if (!dangling.empty()) j["danglingRefs"] = dangling;
  return j;
}

Json token_view(const TokenRecord& t, TimePoint now) {
  Json j = {{"name", t.name}, {"targetNamespace", t.ns}, {"description", t.description}, {"revoked", t.revoked}};
  // last_used is an optional time point and needs iso(), while expires_at is already a text whose
  // empty value leaves the field out.
  if (t.last_used) j["lastUsed"] = iso(*t.last_used);
  if (!t.expires_at.empty()) j["expiresAt"] = t.expires_at;
  j["age"] = age(t.created, now);
  return j;
}

}  // namespace kivsim
