/*
 * Creates, looks up and counts the platform's records. Lookups scan the rows in creation order, so
 * the first match is the oldest. None of these functions locks: the caller holds mu throughout.
 * Only log_line also calls notify, so after the other changes waking the streams is up to the
 * caller.
 */
#include "state/world.hpp"

#include <algorithm>

#include "state/crypto.hpp"
#include "state/text.hpp"

namespace kivsim {

namespace {
constexpr std::size_t MAX_LOG_LINES = 5000;
}

void LogBook::add(std::string line) {
  lines.push_back(std::move(line));
  while (lines.size() > MAX_LOG_LINES) {
    // Dropping a line advances first, so line numbers stay stable: after 5001 lines first is 1 and
    // end() is 5001.
    lines.pop_front();
    ++first;
  }
}

World::World() : started(Clock::now()), audit_key(random_hex_token("", 32)) {}

void World::add_namespace(const std::string& ns) {
  // "*" is an admin's scope rather than a namespace, so it is not listed.
  if (ns.empty() || ns == "*") return;
  if (std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end()) namespaces.push_back(ns);
}

Record* World::record(const std::string& kind, const std::optional<std::string>& ns, const std::string& name) const {
  for (const auto& r : records.rows)
    if (r->kind == kind && r->name == name && (!ns || r->ns == *ns)) return r.get();
  return nullptr;
}

std::vector<Record*> World::records_of(const std::string& kind, const std::optional<std::string>& ns) const {
  std::vector<Record*> out;
  for (const auto& r : records.rows)
    if (r->kind == kind && (!ns || r->ns == *ns)) out.push_back(r.get());
  return out;
}

Record& World::put_record(const std::string& kind, const std::string& ns, const std::string& name, Json data) {
  add_namespace(ns);
  const TimePoint now = Clock::now();
  // An existing row is changed in place and keeps its created time and its position in the lists.
  if (Record* r = record(kind, ns, name)) {
    r->data = std::move(data);
    r->updated = now;
    return *r;
  }
  auto r = std::make_unique<Record>();
  r->kind = kind;
  r->ns = ns;
  r->name = name;
  r->data = std::move(data);
  r->created = r->updated = now;
  return records.add(std::move(r));
}

void World::log_line(const std::string& ns, const std::string& name, const std::string& level,
                     const std::string& text) {
  // One log line per line of text, each with its time stamp and level.
  for (const std::string& line : split(text, '\n')) log(ns, name).add(now_iso() + " " + level + " " + line);
  notify();
}

std::string audit_hash(const std::string& key, const AuditEntry& e) {
  const Json covered = {{"seq", e.seq}, {"timestamp", e.timestamp}, {"event", e.event}, {"prev", e.prev}};
  return hmac_sha256_hex(key, dump(covered));
}

void World::audit_event(const std::string& ns, const std::string& agent, Json event) {
  auto& chain = audit[ns + "/" + agent];
  AuditEntry e;
  // The chain's length before the append, so numbering starts at 0.
  e.seq = static_cast<long long>(chain.size());
  e.timestamp = now_iso();
  e.event = std::move(event);
  e.prev = chain.empty() ? std::string(64, '0') : chain.back().hash;
  // Must come last: the hash covers the fields set above.
  e.hash = audit_hash(audit_key, e);
  chain.push_back(std::move(e));
}

void World::mark_used(const std::string& kind, const std::string& ns, const std::string& name, const std::string& by) {
  last_used[kind + "/" + ns + "/" + name] = {Clock::now(), by};
}

void World::count_llm(const std::string& ns, const std::string& workload, const std::string& model, bool ok,
                      double seconds, long long tokens) {
  GatewayCounters& c = gateway[workload];
  c.ns = ns;
  c.model = model;
  (ok ? c.ok : c.errors) += 1;
  // Failed calls add to the latency figures as well.
  c.latency_sum += seconds;
  c.latency_count += 1;
  if (Agent* a = agents.find(ns, workload)) {
    a->tokens_today += tokens;
    // 1000 tokens add 0.009.
    a->cost_today += static_cast<double>(tokens) * 0.000009;
  }
}

}  // namespace kivsim
