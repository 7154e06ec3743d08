/*
 * Turns the World into one JSON document and back, and keeps that document in a locked folder.
 * Saving builds the complete text in memory, writes it to a second file and renames that over the
 * old one, so a reader finds either the old state or the new. Loading parses the file first;
 * world_from_json then checks the format and fills the World table by table. The reading helpers
 * stand in a default for most missing fields, so the key names used in the two directions must
 * match: a key renamed on one side would load as its default without an error.
 */
#include "state/persist.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kivsim {

namespace fs = std::filesystem;

namespace {

// Written into the document and compared on loading; a document with another number is refused, so
// raising it shuts out the states saved before.
constexpr int FORMAT = 1;
// The newest lines of each log are kept across a restart.
constexpr std::size_t SAVED_LOG_LINES = 1000;

// Times are saved as whole milliseconds since the clock's epoch; anything finer is cut off and
// does not come back.
long long ms(TimePoint t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }
// A value that is not an integer, null included, gives the epoch itself rather than an error.
TimePoint at(const Json& j) { return TimePoint(std::chrono::milliseconds(j.is_number_integer() ? j.get<long long>() : 0)); }
// An unset time is written as null, which opt_at reads back as unset, so it is not confused with a
// time of 0.
Json opt_ms(const std::optional<TimePoint>& t) { return t ? Json(ms(*t)) : Json(); }
std::optional<TimePoint> opt_at(const Json& j) {
  if (!j.is_number_integer()) return std::nullopt;
  return at(j);
}

// A missing key and a value of another type both give an empty text. find answers end() on a value
// that is not an object, so this also holds for a null parent.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// T follows from the fallback unless the caller names it: a plain 0 or 1 reads an int, which is
// why the larger counters ask for long long. A number with a fraction is accepted and cut when T
// is an integer.
template <class T>
T num(const Json& j, const char* key, T fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<T>() : fallback;
}
bool flag(const Json& j, const char* key) { return j.value(key, false); }
// Gives a reference into j, or to one shared null when the key is missing, so calls such as
// at(sub(j, "created")) need no check between them. The reference into j lasts no longer than j.
const Json& sub(const Json& j, const char* key) {
  static const Json none;
  auto it = j.find(key);
  return it != j.end() ? *it : none;
}
// Anything but an array reads as an empty one, so the loops over it simply do nothing.
const Json& list(const Json& j, const char* key) {
  static const Json empty = Json::array();
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : empty;
}

// Pairs that each begin with a text make nlohmann read the braces as an object and not as an
// array; the rows below rely on the same rule.
Json usage_json(const UsageMark& m) { return {{"at", ms(m.at)}, {"by", m.by}}; }
UsageMark usage_of(const Json& j) { return {at(sub(j, "at")), str(j, "by")}; }

}  // namespace

// Builds a separate document and leaves the World unchanged. It reads every table, so the World
// must not change meanwhile; StateDir::save asks its caller to hold the lock for that.
Json world_to_json(const World& w) {
  Json d = {{"format", FORMAT}, {"auditKey", w.audit_key}, {"startup", w.startup}};
  d["namespaces"] = w.namespaces;
  // The tables start as explicit arrays or objects, so an empty one is written as [] or {} and not
  // as null.
  Json tokens = Json::array();
  for (const TokenRecord& t : w.tokens)
    tokens.push_back({{"name", t.name}, {"sha256", t.secret_sha256}, {"ns", t.ns}, {"description", t.description},
                      {"expiresAt", t.expires_at}, {"revoked", t.revoked}, {"created", ms(t.created)},
                      {"lastUsed", opt_ms(t.last_used)}});
  d["tokens"] = tokens;

  Json agents = Json::array();
  for (const auto& a : w.agents.rows) {
    // Two levels deep, kind and then name. An agent that has used nothing is saved with an empty
    // object.
    Json used = Json::object();
    for (const auto& [kind, marks] : a->used)
      for (const auto& [name, mark] : marks) used[kind][name] = usage_json(mark);
    agents.push_back({{"ns", a->ns}, {"name", a->name}, {"doc", a->doc}, {"created", ms(a->created)},
                      {"tokensToday", a->tokens_today}, {"costToday", a->cost_today},
                      {"lastRunPhase", a->last_run_phase}, {"lastRunAt", opt_ms(a->last_run_at)}, {"used", used},
                      {"currentReplicas", a->current_replicas}, {"desiredReplicas", a->desired_replicas},
                      {"lastScale", opt_ms(a->last_scale)}});
  }
  d["agents"] = agents;

  Json sessions = Json::array();
  // The plan, the step reached and the waiting inbox are not written, so a turn under way cannot
  // be resumed from the document; world_from_json ends it instead.
  for (const auto& s : w.sessions.rows)
    sessions.push_back({{"ns", s->ns}, {"name", s->name}, {"agent", s->agent}, {"title", s->title},
                        {"phase", s->phase}, {"started", ms(s->started)}, {"completed", opt_ms(s->completed)},
                        {"tokens", s->tokens}, {"message", s->message}, {"events", s->events},
                        {"working", s->working}, {"kickedOff", s->kicked_off}, {"pod", s->pod}});
  d["sessions"] = sessions;

  Json files = Json::array();
  for (const auto& f : w.files.rows) {
    // Only the description of each version is written here; its body is named by "blob" and is not
    // part of this document.
    Json versions = Json::array();
    for (const FileVersion& v : f->versions)
      versions.push_back({{"version", v.version}, {"blob", v.blob}, {"size", v.size}, {"sha256", v.sha256},
                          {"created", ms(v.created)}, {"createdBy", v.created_by}});
    files.push_back({{"ns", f->ns}, {"name", f->name}, {"filename", f->filename}, {"mime", f->mime},
                     {"description", f->description}, {"versions", versions}, {"created", ms(f->created)},
                     {"updated", ms(f->updated)}});
  }
  d["files"] = files;

  Json skills = Json::array();
  for (const auto& s : w.skills.rows) {
    // Kept as an array of path and content pairs rather than an object, so the order of the files
    // survives.
    Json sf = Json::array();
    for (const auto& [path, content] : s->files) sf.push_back({{"path", path}, {"content", content}});
    skills.push_back({{"ns", s->ns}, {"name", s->name}, {"description", s->description}, {"files", sf},
                      {"created", ms(s->created)}, {"updated", ms(s->updated)}});
  }
  d["skills"] = skills;

  Json memories = Json::array();
  for (const auto& m : w.memories.rows) {
    Json entries = Json::object();
    // Keyed by path, so there is one current entry for each; the history goes into the separate
    // list of versions.
    for (const auto& [path, e] : m->entries) entries[path] = {{"content", e.content}, {"updated", ms(e.updated)}};
    Json versions = Json::array();
    for (const MemoryVersion& v : m->versions)
      versions.push_back({{"id", v.id}, {"operation", v.operation}, {"path", v.path}, {"content", v.content},
                          {"hasContent", v.has_content}, {"redacted", v.redacted},
                          {"redactedAt", opt_ms(v.redacted_at)}, {"createdBy", v.created_by},
                          {"created", ms(v.created)}});
    // An unset versionDays is written as null, which loading leaves unset rather than turning into
    // a number.
    memories.push_back({{"ns", m->ns}, {"name", m->name}, {"description", m->description}, {"size", m->size},
                        {"versionDays", m->version_days ? Json(*m->version_days) : Json()},
                        {"minVersionsKept", m->min_versions_kept}, {"archived", m->archived},
                        {"archivedAt", opt_ms(m->archived_at)}, {"entries", entries}, {"versions", versions},
                        {"nextVersion", m->next_version}, {"created", ms(m->created)}});
  }
  d["memories"] = memories;

  Json evals = Json::array();
  for (const auto& e : w.evals.rows) {
    Json fixtures = Json::array();
    for (const Fixture& f : e->fixtures)
      fixtures.push_back({{"name", f.name}, {"input", f.input}, {"mustContain", f.must_contain}, {"severity", f.severity}});
    evals.push_back({{"ns", e->ns}, {"name", e->name}, {"target", e->target}, {"schedule", e->schedule},
                     {"judgeModel", e->judge_model}, {"fixtures", fixtures}, {"passingScore", e->passing_score},
                     {"phase", e->phase}, {"lastResult", e->last_result}, {"lastScore", e->last_score},
                     {"passing", e->passing}, {"failing", e->failing}, {"fixtureResults", e->fixture_results},
                     {"lastRunAt", opt_ms(e->last_run_at)}, {"duration", e->duration}, {"message", e->message},
                     {"created", ms(e->created)}});
  }
  d["evals"] = evals;

  Json keys = Json::array();
  // The secret itself has no field here, only its hash, so the document cannot give a key back to
  // its owner.
  for (const auto& k : w.access_keys.rows)
    keys.push_back({{"ns", k->ns}, {"name", k->name}, {"description", k->description}, {"expiresAt", k->expires_at},
                    {"providers", k->providers}, {"modelProviders", k->model_providers}, {"limits", k->limits},
                    {"restrictions", k->restrictions}, {"revoked", k->revoked}, {"secretHash", k->secret_hash},
                    {"requestsToday", k->requests_today}, {"tokensToday", k->tokens_today},
                    {"created", ms(k->created)}});
  d["accessKeys"] = keys;

  Json records = Json::array();
  for (const auto& r : w.records.rows)
    records.push_back({{"kind", r->kind}, {"ns", r->ns}, {"name", r->name}, {"data", r->data},
                       {"created", ms(r->created)}, {"updated", ms(r->updated)}});
  d["records"] = records;

  Json logs = Json::object();
  for (const auto& [key, book] : w.logs) {
    Json lines = Json::array();
    const std::size_t from = book.lines.size() > SAVED_LOG_LINES ? book.lines.size() - SAVED_LOG_LINES : 0;
    for (std::size_t i = from; i < book.lines.size(); ++i) lines.push_back(book.lines[i]);
    logs[key] = lines;
  }
  d["logs"] = logs;

  Json audit = Json::object();
  // Unlike the logs, the chains are written from their first entry, so the entry that a "prev"
  // refers to is not cut away.
  for (const auto& [key, chain] : w.audit) {
    Json entries = Json::array();
    for (const AuditEntry& e : chain)
      entries.push_back({{"seq", e.seq}, {"timestamp", e.timestamp}, {"event", e.event}, {"prev", e.prev}, {"hash", e.hash}});
    audit[key] = entries;
  }
  d["audit"] = audit;

  Json last_used = Json::object();
  for (const auto& [key, mark] : w.last_used) last_used[key] = usage_json(mark);
  d["lastUsed"] = last_used;

  Json gateway = Json::object();
  for (const auto& [workload, g] : w.gateway)
    gateway[workload] = {{"ns", g.ns}, {"model", g.model}, {"ok", g.ok}, {"errors", g.errors},
                         {"latencyCount", g.latency_count}, {"latencySum", g.latency_sum}};
  d["gateway"] = gateway;
  d["anomalies"] = w.anomalies;
  Json recipients = Json::object();
  for (const auto& [ns, list] : w.recipients) recipients[ns] = list;
  d["recipients"] = recipients;
  Json env = Json::object();
  for (const auto& [scope, vars] : w.env) env[scope] = vars;
  d["env"] = env;
  return d;
}

// Adds to what w already holds in most tables instead of clearing them first, so it is meant for a
// fresh World. A second load into the same one would double tokens, anomalies and log lines.
void world_from_json(World& w, const Json& d) {
  // A missing format reads as 0 and is refused as well. The check stands before the first change
  // to w, so a refused document leaves it as it was.
  if (num(d, "format", 0) != FORMAT) throw std::runtime_error("the state was written in a format this kiv-sim does not read");
  w.audit_key = str(d, "auditKey");
  if (d.contains("startup") && d["startup"].is_object()) w.startup = d["startup"];
  for (const Json& n : list(d, "namespaces"))
    if (n.is_string()) w.add_namespace(n.get<std::string>());
  for (const Json& t : list(d, "tokens"))
    w.tokens.push_back({str(t, "name"), str(t, "sha256"), str(t, "ns"), str(t, "description"), str(t, "expiresAt"),
                        flag(t, "revoked"), at(sub(t, "created")), opt_at(sub(t, "lastUsed"))});

  // Each row is filled completely before it is moved into its table; after add the local pointer
  // is empty and must not be used.
  for (const Json& j : list(d, "agents")) {
    auto a = std::make_unique<Agent>();
    a->ns = str(j, "ns");
    a->name = str(j, "name");
    a->doc = sub(j, "doc");
    a->created = at(sub(j, "created"));
    a->tokens_today = num<long long>(j, "tokensToday", 0);
    a->cost_today = num<double>(j, "costToday", 0);
    a->last_run_phase = str(j, "lastRunPhase");
    a->last_run_at = opt_at(sub(j, "lastRunAt"));
    // The object check matters: without it a missing "used" would be walked as if it held kinds
    // and names.
    if (sub(j, "used").is_object())
      for (const auto& [kind, marks] : sub(j, "used").items())
        for (const auto& [name, mark] : marks.items()) a->used[kind][name] = usage_of(mark);
    // A document without replica counts gives one ready and one wanted replica, the same numbers
    // autoscale settles on for an agent without autoscaling.
    a->current_replicas = num(j, "currentReplicas", 1);
    a->desired_replicas = num(j, "desiredReplicas", 1);
    a->last_scale = opt_at(sub(j, "lastScale"));
    w.agents.add(std::move(a));
  }

  for (const Json& j : list(d, "sessions")) {
    auto s = std::make_unique<Session>();
    s->ns = str(j, "ns");
    s->name = str(j, "name");
    s->agent = str(j, "agent");
    s->title = str(j, "title");
    s->phase = str(j, "phase");
    s->started = at(sub(j, "started"));
    s->completed = opt_at(sub(j, "completed"));
    s->tokens = num<long long>(j, "tokens", 0);
    s->message = str(j, "message");
    for (const Json& e : list(j, "events")) s->events.push_back(e);
    // Marked as started whatever the document says, so following a restored session does not play
    // its opening task again; it waits for a message.
    s->kicked_off = true;
    s->pod = str(j, "pod");
    // A turn that the stop cut short ends here, as an interrupt would end it.
    if (flag(j, "working") || s->phase == "Running" || s->phase == "Pending") {
      // Neither the plan nor the inbox was saved, so nothing could carry this turn on. Left at
      // "Running", the session would wait for steps that no timer plays.
      s->phase = "Idle";
      s->events.push_back({{"type", "session.status_idle"}, {"interrupted", true}, {"timestamp", now_iso()}});
    }
    // Taken after the idle event may have been added, so the next turn is counted from behind
    // everything restored here.
    s->turn_start = s->events.size();
    w.sessions.add(std::move(s));
  }

  for (const Json& j : list(d, "files")) {
    auto f = std::make_unique<StoredFile>();
    f->ns = str(j, "ns");
    f->name = str(j, "name");
    f->filename = str(j, "filename");
    f->mime = str(j, "mime");
    f->description = str(j, "description");
    for (const Json& v : list(j, "versions"))
      f->versions.push_back({num(v, "version", 1), str(v, "blob"), num<std::uint64_t>(v, "size", 0), str(v, "sha256"),
                             at(sub(v, "created")), str(v, "createdBy")});
    // A file without versions has no content to offer and is dropped, so each file restored here
    // has at least one.
    if (f->versions.empty()) continue;
    f->created = at(sub(j, "created"));
    f->updated = at(sub(j, "updated"));
    w.files.add(std::move(f));
  }

  for (const Json& j : list(d, "skills")) {
    auto s = std::make_unique<Skill>();
    s->ns = str(j, "ns");
    s->name = str(j, "name");
    s->description = str(j, "description");
    for (const Json& f : list(j, "files")) s->files.emplace_back(str(f, "path"), str(f, "content"));
    s->created = at(sub(j, "created"));
    s->updated = at(sub(j, "updated"));
    w.skills.add(std::move(s));
  }

  for (const Json& j : list(d, "memories")) {
    auto m = std::make_unique<Memory>();
    m->ns = str(j, "ns");
    m->name = str(j, "name");
    m->description = str(j, "description");
    m->size = str(j, "size");
    // Null or a missing value leaves the optional as Memory made it, which differs from a limit of
    // 0 days.
    if (sub(j, "versionDays").is_number_integer()) m->version_days = sub(j, "versionDays").get<int>();
    m->min_versions_kept = num(j, "minVersionsKept", 5);
    m->archived = flag(j, "archived");
    m->archived_at = opt_at(sub(j, "archivedAt"));
    if (sub(j, "entries").is_object())
      for (const auto& [path, e] : sub(j, "entries").items()) m->entries[path] = {str(e, "content"), at(sub(e, "updated"))};
    for (const Json& v : list(j, "versions")) {
      MemoryVersion mv;
      mv.id = str(v, "id");
      mv.operation = str(v, "operation");
      mv.path = str(v, "path");
      mv.content = str(v, "content");
      // The default is true here, unlike the other flags: a version saved without this key counts
      // as having content.
      mv.has_content = v.value("hasContent", true);
      mv.redacted = flag(v, "redacted");
      mv.redacted_at = opt_at(sub(v, "redactedAt"));
      // Kept as a JSON value and not read as text, so whatever shape the author was saved in comes
      // back.
      mv.created_by = sub(v, "createdBy");
      mv.created = at(sub(v, "created"));
      m->versions.push_back(std::move(mv));
    }
    // Without a saved counter the numbering goes on after the versions found: four versions give
    // 5. The saved counter is preferred, since it does not depend on how many versions are still
    // kept.
    m->next_version = num(j, "nextVersion", static_cast<int>(m->versions.size()) + 1);
    m->created = at(sub(j, "created"));
    w.memories.add(std::move(m));
  }

  for (const Json& j : list(d, "evals")) {
    auto e = std::make_unique<Eval>();
    e->ns = str(j, "ns");
    e->name = str(j, "name");
    e->target = str(j, "target");
    e->schedule = str(j, "schedule");
    e->judge_model = str(j, "judgeModel");
    for (const Json& f : list(j, "fixtures"))
      e->fixtures.push_back({str(f, "name"), str(f, "input"), str(f, "mustContain"), str(f, "severity")});
    // The pass mark falls back to 0.8 and not to 0, which any result would reach.
    e->passing_score = num<double>(j, "passingScore", 0.8);
    e->phase = str(j, "phase");
    e->last_result = str(j, "lastResult");
    e->last_score = num<double>(j, "lastScore", 0);
    e->passing = num(j, "passing", 0);
    e->failing = num(j, "failing", 0);
    e->fixture_results = list(j, "fixtureResults");
    e->last_run_at = opt_at(sub(j, "lastRunAt"));
    e->duration = num<double>(j, "duration", 0);
    e->message = str(j, "message");
    if (e->phase == "Running") {
      // run_eval leaves last_result alone until a run finishes, so it still tells how the run
      // before went: "Pass" gives Passed, another text gives Failed, and none at all gives Ready.
      e->phase = e->last_result.empty() ? "Ready" : (e->last_result == "Pass" ? "Passed" : "Failed");
      e->message = "the run under way was cut short when the platform stopped";
    }
    e->created = at(sub(j, "created"));
    w.evals.add(std::move(e));
  }

  for (const Json& j : list(d, "accessKeys")) {
    auto k = std::make_unique<AccessKey>();
    k->ns = str(j, "ns");
    k->name = str(j, "name");
    k->description = str(j, "description");
    k->expires_at = str(j, "expiresAt");
    k->providers = list(j, "providers");
    k->model_providers = list(j, "modelProviders");
    // Limits and restrictions replace the defaults of AccessKey only when they are objects; a null
    // would otherwise take their place.
    if (sub(j, "limits").is_object()) k->limits = sub(j, "limits");
    if (sub(j, "restrictions").is_object()) k->restrictions = sub(j, "restrictions");
    k->revoked = flag(j, "revoked");
    k->secret_hash = str(j, "secretHash");
    k->requests_today = num<long long>(j, "requestsToday", 0);
    k->tokens_today = num<long long>(j, "tokensToday", 0);
    k->created = at(sub(j, "created"));
    w.access_keys.add(std::move(k));
  }

  for (const Json& j : list(d, "records")) {
    auto r = std::make_unique<Record>();
    r->kind = str(j, "kind");
    r->ns = str(j, "ns");
    r->name = str(j, "name");
    // Data that is missing or not an object becomes {}, so code that looks up keys in a restored
    // record finds an object.
    r->data = sub(j, "data").is_object() ? sub(j, "data") : Json::object();
    r->created = at(sub(j, "created"));
    r->updated = at(sub(j, "updated"));
    w.records.add(std::move(r));
  }

  // A book is made on its first text line, so a log saved empty does not come back as an entry.
  if (sub(d, "logs").is_object())
    for (const auto& [key, lines] : sub(d, "logs").items())
      for (const Json& l : lines)
        if (l.is_string()) w.logs[key].add(l.get<std::string>());
  // The saved hashes are taken over as they are and the entries keep their order; nothing is
  // computed again here.
  if (sub(d, "audit").is_object())
    for (const auto& [key, entries] : sub(d, "audit").items())
      for (const Json& e : entries)
        w.audit[key].push_back({num<long long>(e, "seq", 0), str(e, "timestamp"), sub(e, "event"), str(e, "prev"),
                                str(e, "hash")});
  if (sub(d, "lastUsed").is_object())
    for (const auto& [key, mark] : sub(d, "lastUsed").items()) w.last_used[key] = usage_of(mark);
  // The latency is kept as a count and a sum, so an average can go on being worked out over both
  // runs.
  if (sub(d, "gateway").is_object())
    for (const auto& [workload, g] : sub(d, "gateway").items())
      w.gateway[workload] = {str(g, "ns"), str(g, "model"), num<long long>(g, "ok", 0), num<long long>(g, "errors", 0),
                             num<long long>(g, "latencyCount", 0), num<double>(g, "latencySum", 0)};
  for (const Json& a : list(d, "anomalies")) w.anomalies.push_back(a);
  if (sub(d, "recipients").is_object())
    for (const auto& [ns, l] : sub(d, "recipients").items())
      for (const Json& r : l)
        if (r.is_string()) w.recipients[ns].push_back(r.get<std::string>());
  if (sub(d, "env").is_object())
    for (const auto& [scope, vars] : sub(d, "env").items()) w.env[scope] = vars;
}

// Prepares the folder in a fixed order: make it, check what it is and whose, close it to others,
// take the lock, and last write the process id. Each check throws before anything inside the
// folder is touched.
StateDir::StateDir(fs::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) throw std::runtime_error("cannot make the state folder " + dir_.string() + ": " + ec.message());
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a folder.
  if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("the state folder " + dir_.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) throw std::runtime_error("the state folder " + dir_.string() + " belongs to another user");
  // Tokens are in it: only its owner may look.
  ::chmod(dir_.c_str(), 0700);
  // O_CLOEXEC keeps the descriptor out of programs started from here. A flock lock lives as long
  // as any copy of the open descriptor, so a child that inherited it could hold the folder after
  // the simulator has ended.
  lock_fd_ = ::open((dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) throw std::runtime_error("cannot open " + (dir_ / "lock").string() + ": " + std::strerror(errno));
  // LOCK_NB fails at once instead of waiting for the other simulator. The kernel drops the lock
  // when its process ends, so a crash leaves no stale lock, although the file named "lock"
  // remains.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("another kiv-sim is using the state folder " + dir_.string());
  // Written only once the lock is held, so a second simulator that is turned away does not
  // overwrite the id of the running one. An id left by a crash is removed first.
  const fs::path pid = dir_ / "pid";
  fs::remove(pid, ec);
  std::ofstream(pid) << ::getpid() << "\n";
}

// The id is removed while the lock is still held; after the close another simulator may have
// written its own. Closing the descriptor releases the lock.
StateDir::~StateDir() {
  std::error_code ec;
  fs::remove(dir_ / "pid", ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<Json> StateDir::load() const {
  // Only the finished file is looked at. A state.json.new left by an interrupted save is ignored
  // and overwritten by the next one.
  const fs::path file = dir_ / "state.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  try {
    // Checks the JSON syntax alone; the format number is checked later by world_from_json.
    return Json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(file.string() + " is not a state kiv-sim wrote (" + e.what() +
                             "); move it away to start afresh");
  }
}

void StateDir::save(const World& w) {
  // saved_revision_ starts at the largest 64-bit value, which a counter starting low does not
  // match, so the first call writes.
  if (w.revision == saved_revision_) return;
  const std::string text = world_to_json(w).dump(-1, ' ', false, Json::error_handler_t::replace);
  const fs::path file = dir_ / "state.json", temp = dir_ / "state.json.new";
  // O_TRUNC empties a leftover of an earlier attempt, and 0600 keeps a newly made file to its
  // owner, since the state holds keys and digests.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    // One write may take only part of the text: if 4096 of 10000 bytes go out, p moves on by 4096
    // and 5904 remain. A call broken off by a signal before it wrote anything is repeated.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // The bytes must reach the disk before the rename; otherwise a power cut could leave the final
  // name on an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // Kept now, because close may change errno before the message is put together.
  const int err = errno;
  ::close(fd);
  // The rename is tried only after a complete write. If it is the rename that failed, errno is
  // still its own; otherwise the saved value tells the cause.
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0)
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(ok ? errno : err));
  // Set last, so after a failed save the next call tries again even if the World has not changed
  // since.
  saved_revision_ = w.revision;
}

}  // namespace kivsim
