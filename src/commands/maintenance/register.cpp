#include "commands/maintenance/register.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_migrate_agents(const MigrateAgentsOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_migrate_agents(Cmd& root, CommandTable& commands, const std::function<void(const MigrateAgentsOptions&)>& handler) {
  add_command<MigrateAgentsOptions>(root, commands, {"migrate-agents"}, "Migrate v1 Agent CRs to the v1beta2 shape (PR-E of the v1beta2 unification)", [](Cmd&, MigrateAgentsOptions&) {}, handler);
}

void cmd_backup(const BackupOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_backup(Cmd& root, CommandTable& commands, const std::function<void(const BackupOptions&)>& handler) {
  add_command<BackupOptions>(root, commands, {"backup"}, "Backup & restore operations", [](Cmd&, BackupOptions&) {}, handler);
}

}  // namespace kiv
