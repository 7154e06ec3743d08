#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct MigrateAgentsOptions {
  bool dry_run = false;
  bool keep_children = false;
  std::optional<std::string> ns;
  std::optional<std::string> only;
};
void cmd_migrate_agents(const MigrateAgentsOptions& o, Deps& deps);
void register_migrate_agents(Cmd& root, CommandTable& commands, const std::function<void(const MigrateAgentsOptions&)>& handler);

struct BackupOptions {
  std::optional<std::string> backup_action;  // "run", or nothing when none was given
  std::string policy;
  bool full = false;
  bool incremental = false;
  std::optional<std::string> name;
  std::optional<std::string> ns;
};
void cmd_backup(const BackupOptions& o, Deps& deps);
void register_backup(Cmd& root, CommandTable& commands, const std::function<void(const BackupOptions&)>& handler);

// Every command of the family, bound to the process's deps:
// migrate-agents, backup.
void register_maintenance(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
