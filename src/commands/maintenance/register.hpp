#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct MigrateAgentsOptions {};  // not built yet
void cmd_migrate_agents(const MigrateAgentsOptions& o, Deps& deps);
void register_migrate_agents(Cmd& root, CommandTable& commands, const std::function<void(const MigrateAgentsOptions&)>& handler);

struct BackupOptions {};  // not built yet
void cmd_backup(const BackupOptions& o, Deps& deps);
void register_backup(Cmd& root, CommandTable& commands, const std::function<void(const BackupOptions&)>& handler);

}  // namespace kiv
