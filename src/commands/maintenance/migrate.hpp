#pragma once
// kiv migrate-agents: the plan of the migration transformer, its rendering,
// and the apply and deletion passes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client/deps.hpp"
#include "commands/maintenance/module.hpp"
#include "commands/maintenance/register.hpp"
#include "util/json.hpp"

namespace kiv {

struct BucketEntry {
  std::string name;
  std::vector<std::string> plan;
  // The namespace named by the entry's third item, when it is an object that
  // has one: in a cluster-wide run it tells agents of the same name apart.
  std::optional<std::string> ns;
};

struct Buckets {
  std::vector<BucketEntry> migrate, child, mcp, invalid, v1beta2;
};

// The five buckets of a classify answer; nothing when the answer has another
// shape (a key missing, a bucket that is not a list, an entry that is not
// [name, [plan lines...], extra]).
std::optional<Buckets> read_buckets(Json answer);

// The heading and every non-empty bucket. `ns` is the namespace in force.
std::string render_migration_plan(const Buckets& buckets, const std::optional<std::string>& ns, bool keep_children);

// The closing "Summary:" line, preceded by an empty line.
std::string render_migration_summary(int applied, int deleted, int failed, std::size_t up_to_date);

// The whole command with the transformer handed in.
void migrate_agents(const MigrateAgentsOptions& o, Deps& deps, MigrationModule& module);

}  // namespace kiv
