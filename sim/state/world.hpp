#pragma once
// The simulated platform's state: every resource of every namespace, the
// sessions with their event histories, logs, audit chains, counters. One
// mutex guards it all (World::mu); `changed` wakes the streams that wait for
// new events or log lines.
//
// Rows keep their creation order, which is the order every list answers in.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/clock.hpp"
#include "state/json.hpp"

namespace kivsim {

// Who is calling: the bearer token's name and namespace ("*" for an admin).
struct Caller {
  std::string token_name;
  std::string ns;
  bool admin() const { return ns == "*"; }
};

struct TokenRecord {
  std::string name, secret_sha256, ns, description, expires_at;  // only the digest of a token is kept
  bool revoked = false;
  TimePoint created;
  std::optional<TimePoint> last_used;
};

// When a model provider, provider or secret was last used, and by whom.
struct UsageMark {
  TimePoint at;
  std::string by;
};

struct Agent {
  std::string ns, name;
  Json doc;  // the stored document: apiVersion, kind, metadata, spec
  TimePoint created;
  long long tokens_today = 0;
  double cost_today = 0;
  std::string last_run_phase;
  std::optional<TimePoint> last_run_at;
  // What the agent used: kind ("modelProviders", "providers", "secrets") to
  // name to the last use.
  std::map<std::string, std::map<std::string, UsageMark>> used;
  // Autoscaling figures, moved along by the ticker.
  int current_replicas = 1, desired_replicas = 1;
  std::optional<TimePoint> last_scale;
  std::optional<TimePoint> last_poll;  // of the autoscaler
};

struct Session {
  std::string ns, name, agent, title;
  std::string phase = "Pending";  // Pending, Running, Idle, Complete, Error
  TimePoint started;
  std::optional<TimePoint> completed;
  long long tokens = 0;
  std::string message;
  std::vector<Json> events;     // the whole history, each with its timestamp
  unsigned generation = 0;      // moves on when a turn is cut short
  bool working = false;         // a turn is under way
  bool kicked_off = false;      // the first turn has begun
  std::deque<std::string> inbox;  // messages that wait for the current turn
  std::string pod;
  std::size_t turn_start = 0;  // first event of the turn under way; a new stream replays from here
  std::vector<Json> plan;      // the turn's events still to be played
  std::size_t step = 0;
};

struct LogBook {
  std::deque<std::string> lines;
  std::uint64_t first = 0;  // number of the oldest line kept
  std::uint64_t end() const { return first + lines.size(); }
  void add(std::string line);
};

struct FileVersion {
  int version = 1;
  std::string blob;  // the body's file in World::blob_dir
  std::uint64_t size = 0;
  std::string sha256;
  TimePoint created;
  std::string created_by;  // empty for a plain upload
};

struct StoredFile {
  std::string ns, name, filename, mime, description;
  std::vector<FileVersion> versions;
  TimePoint created, updated;
};

struct Skill {
  std::string ns, name, description;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  TimePoint created, updated;
};

struct MemoryEntry {
  std::string content;
  TimePoint updated;
};

struct MemoryVersion {
  std::string id, operation, path, content;
  bool has_content = true;  // false for a deletion
  bool redacted = false;
  std::optional<TimePoint> redacted_at;
  Json created_by;  // {"kind": ..., "name": ...}
  TimePoint created;
};

struct Memory {
  std::string ns, name, description, size;
  std::optional<int> version_days;
  int min_versions_kept = 5;
  bool archived = false;
  std::optional<TimePoint> archived_at;
  std::map<std::string, MemoryEntry> entries;
  std::vector<MemoryVersion> versions;
  int next_version = 1;
  TimePoint created;
};

struct Fixture {
  std::string name, input, must_contain, severity = "medium";
};

struct Eval {
  std::string ns, name, target, schedule, judge_model;
  std::vector<Fixture> fixtures;
  double passing_score = 0.8;
  std::string phase = "Ready";
  std::string last_result;
  double last_score = 0;
  int passing = 0, failing = 0;
  Json fixture_results = Json::array();
  std::optional<TimePoint> last_run_at;
  double duration = 0;
  std::string message;
  unsigned run_generation = 0;
  TimePoint created;
};

struct AccessKey {
  std::string ns, name, description, expires_at;
  Json providers = Json::array(), model_providers = Json::array();
  Json limits = Json::object(), restrictions = Json::object();
  bool revoked = false;
  std::string secret_hash;
  long long requests_today = 0, tokens_today = 0;
  TimePoint created;
};

struct AuditEntry {
  long long seq = 0;
  std::string timestamp;
  Json event;
  std::string prev, hash;
};

// Resources kept as a JSON record of their fields: ModelProvider, Provider,
// Secret (its values under "data"), ModelBinding, Guard, BackupPolicy,
// Backup.
struct Record {
  std::string kind, ns, name;
  Json data = Json::object();
  TimePoint created, updated;
};

template <class T>
struct Table {
  std::vector<std::unique_ptr<T>> rows;

  T* find(const std::string& ns, const std::string& name) const {
    for (const auto& r : rows)
      if (r->ns == ns && r->name == name) return r.get();
    return nullptr;
  }
  // In one namespace, or (ns empty) the first of that name in any.
  T* find(const std::optional<std::string>& ns, const std::string& name) const {
    if (ns) return find(*ns, name);
    for (const auto& r : rows)
      if (r->name == name) return r.get();
    return nullptr;
  }
  std::vector<T*> in(const std::optional<std::string>& ns) const {
    std::vector<T*> out;
    for (const auto& r : rows)
      if (!ns || r->ns == *ns) out.push_back(r.get());
    return out;
  }
  T& add(std::unique_ptr<T> row) {
    rows.push_back(std::move(row));
    return *rows.back();
  }
  void erase(const T* row) {
    for (auto it = rows.begin(); it != rows.end(); ++it)
      if (it->get() == row) {
        rows.erase(it);
        return;
      }
  }
};

// The metrics the gateway would export, per workload.
struct GatewayCounters {
  std::string ns, model;
  long long ok = 0, errors = 0, latency_count = 0;
  double latency_sum = 0;
};

class World {
 public:
  World();

  mutable std::mutex mu;
  std::condition_variable changed;
  void notify() {
    ++revision;
    changed.notify_all();
  }

  std::string base_url;  // "http://127.0.0.1:PORT"
  std::filesystem::path blob_dir;  // the bodies of stored files
  // Moves on with every change (notify()); what is saved says up to where.
  std::uint64_t revision = 0;
  TimePoint started;
  std::string audit_key;  // the chains' HMAC key, new each run

  std::vector<TokenRecord> tokens;
  std::vector<std::string> namespaces;  // known namespaces, in order
  Table<Agent> agents;
  Table<Session> sessions;
  Table<StoredFile> files;
  Table<Skill> skills;
  Table<Memory> memories;
  Table<Eval> evals;
  Table<AccessKey> access_keys;
  Table<Record> records;  // see Record; told apart by kind
  std::map<std::string, LogBook> logs;                  // "ns/name"
  std::map<std::string, std::vector<AuditEntry>> audit;  // "ns/agent"
  std::map<std::string, UsageMark> last_used;            // "Kind/ns/name"
  std::map<std::string, GatewayCounters> gateway;       // workload
  std::vector<Json> anomalies;                          // records, newest first
  std::map<std::string, std::vector<std::string>> recipients;  // ns
  std::map<std::string, Json> env;                      // scope ("*" or a namespace) to variables
  // What a restart needs to look the same: the port, the tokens printed at
  // start ({"port", "adminToken", "token"}).
  Json startup = Json::object();

  // ---- lookups and helpers (call with mu held)
  void add_namespace(const std::string& ns);
  Record* record(const std::string& kind, const std::optional<std::string>& ns, const std::string& name) const;
  std::vector<Record*> records_of(const std::string& kind, const std::optional<std::string>& ns) const;
  Record& put_record(const std::string& kind, const std::string& ns, const std::string& name, Json data);

  LogBook& log(const std::string& ns, const std::string& name) { return logs[ns + "/" + name]; }
  void log_line(const std::string& ns, const std::string& name, const std::string& level, const std::string& text);

  // Appends to the agent's audit chain; each entry's hash covers the one
  // before it.
  void audit_event(const std::string& ns, const std::string& agent, Json event);
  void mark_used(const std::string& kind, const std::string& ns, const std::string& name, const std::string& by);
  void count_llm(const std::string& ns, const std::string& workload, const std::string& model, bool ok,
                 double seconds, long long tokens);
};

// The HMAC over one audit entry (its seq, timestamp and event, and the hash
// of the entry before it).
std::string audit_hash(const std::string& key, const AuditEntry& e);

}  // namespace kivsim
