/*
 * Puts the migrate-agents and backup commands on the command tree. Each registration gives
 * add_command a name, a help line, a lambda that ties the flags to the fields of one options
 * struct, and the handler that takes that struct. register_maintenance supplies the real handlers
 * with the process's deps bound in; the two functions it calls accept any handler of the right
 * signature, so the parsing does not depend on the work behind it.
 */
#include "commands/maintenance/register.hpp"

namespace kiv {

void register_migrate_agents(Cmd& root, CommandTable& commands,
                             const std::function<void(const MigrateAgentsOptions&)>& handler) {
  add_command<MigrateAgentsOptions>(
      root, commands, {"migrate-agents"}, "Migrate v1 Agent CRs to the v1beta2 shape (PR-E of the v1beta2 unification)",
      [](Cmd& cmd, MigrateAgentsOptions& o) {
        cmd.flag("--dry-run", o.dry_run, "Print the plan; don't call /apply or delete anything.");
        cmd.flag("--keep-children", o.keep_children, "Skip the conv-* / *-wh-* deletion pass.");
        cmd.add("-n,--namespace", o.ns, "Limit to one namespace (admin tokens default to cluster-wide).");
        cmd.add("--only", o.only, "Migrate only this named Agent.");
        cmd.examples(R"(
      Examples:
        kiv migrate-agents --dry-run               # print the plan, change nothing
        kiv migrate-agents                         # migrate everything in scope
        kiv migrate-agents --keep-children         # leave conv-* / *-wh-* agents alone
        kiv migrate-agents --namespace team-a      # one namespace only
        kiv migrate-agents --only digest           # one named Agent only

      Safe to run again: agents already in the v1beta2 shape are skipped with a clear log line.
      Agents with spec.mcpServers are refused: convert those servers into Provider resources of type: mcp.
  )");
      },
      handler);
}

void register_backup(Cmd& root, CommandTable& commands, const std::function<void(const BackupOptions&)>& handler) {
  add_command<BackupOptions>(
      root, commands, {"backup"}, "Backup & restore operations",
      [](Cmd& backup, BackupOptions& o) {
        // The nested lambda holds o by reference, so the action word and the options typed after
        // it end up in the same BackupOptions.
        backup.action({"run"}, "Trigger a Backup immediately (alongside the scheduled CronJobs)", o.backup_action,
                      [&o](Cmd& run) {
                        run.add("policy", o.policy, "BackupPolicy name").required();
                        const Opt full = run.flag(
                            "--full", o.full, "Run in 'full' mode (same backup path, but the weekly forget+prune runs)");
                        // The two flags shut each other out, which is why the option made for
                        // --full is kept in a variable. With neither given, both fields stay
                        // false.
                        run.flag("--incremental", o.incremental, "Run in 'incremental' mode (default)").excludes(full);
                        run.add("--name", o.name, "Explicit Backup CR name (default: <policy>-<timestamp>)");
                        run.add("-n,--namespace", o.ns);
                      });
      },
      handler);
}

void register_maintenance(Cmd& root, CommandTable& commands, Deps& deps) {
  register_migrate_agents(root, commands, bind_deps(deps, cmd_migrate_agents));
  register_backup(root, commands, bind_deps(deps, cmd_backup));
}

}  // namespace kiv
