#include "cli/tree.hpp"

#include <exception>

#include "cli/completion.hpp"
#include "cli/home.hpp"
#include "client/config.hpp"
#include "commands/connection/connection.hpp"
#include "commands/connection/settings.hpp"
#include "commands/content/register.hpp"
#include "commands/conversations/chat.hpp"
#include "commands/conversations/register.hpp"
#include "commands/gateway/register.hpp"
#include "commands/live/register.hpp"
#include "commands/maintenance/register.hpp"
#include "commands/observability/register.hpp"
#include "commands/resources/register.hpp"
#include "commands/resources/write.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/table.hpp"

namespace kiv {

namespace {

struct NoOptions {};

void register_version(Cmd& root, CommandTable& commands, Deps& deps) {
  add_command<NoOptions>(
      root, commands, {"version"}, "Show kiv version", [](Cmd&, NoOptions&) {},
      [&deps](const NoOptions&) { deps.io.outln(std::string("kiv v") + KIV_VERSION); });
}

// How wide the tables may be: on a terminal, its window's width, or COLUMNS
// when the terminal does not say (a serial line, some multiplexers); 0, no
// limit, when standard output is not a terminal, whatever COLUMNS holds.
std::size_t table_width(const Io& io, const Env& env) {
  if (!io.stdout_is_tty()) return 0;
  if (const std::size_t columns = io.stdout_columns(); columns != 0) return columns;
  const auto text = env.get("COLUMNS");
  if (!text || text->empty() || text->size() > 6) return 0;
  std::size_t columns = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 0;
    columns = columns * 10 + static_cast<std::size_t>(c - '0');
  }
  return columns;
}

// Binds a family's handler, `cmd(options, deps)`, to the process's deps.
template <class Options>
std::function<void(const Options&)> with(Deps& deps, void (*cmd)(const Options&, Deps&)) {
  return [&deps, cmd](const Options& o) { cmd(o, deps); };
}

}  // namespace

void build_tree(Cmd& root, CommandTable& commands, Deps& deps) {
  register_login(root, commands, with(deps, cmd_login));
  register_logout(root, commands, with(deps, cmd_logout));
  register_context(root, commands, with(deps, cmd_context));
  register_create(root, commands, with(deps, cmd_create));
  register_apply(root, commands, with(deps, cmd_apply));
  register_get(root, commands, with(deps, cmd_get));
  register_delete(root, commands, with(deps, cmd_delete));
  register_memory(root, commands, with(deps, cmd_memory));
  register_eval(root, commands, with(deps, cmd_eval));
  register_logs(root, commands, with(deps, cmd_logs));
  register_exec(root, commands, with(deps, cmd_exec));
  register_claude(root, commands, with(deps, cmd_claude));
  register_relay(root, commands, with(deps, cmd_relay));
  register_cp(root, commands, with(deps, cmd_cp));
  register_audit(root, commands, with(deps, cmd_audit));
  register_scaling(root, commands, with(deps, cmd_scaling));
  register_anomalies(root, commands, with(deps, cmd_anomalies));
  register_run(root, commands, with(deps, cmd_run));
  register_chat(root, commands, with(deps, cmd_chat));
  register_upload(root, commands, with(deps, cmd_upload));
  register_download(root, commands, with(deps, cmd_download));
  register_skill(root, commands, with(deps, cmd_skill));
  register_config(root, commands, with(deps, cmd_config));
  register_admin(root, commands, with(deps, cmd_admin));
  register_version(root, commands, deps);
  register_migrate_agents(root, commands, with(deps, cmd_migrate_agents));
  register_backup(root, commands, with(deps, cmd_backup));
  register_proxy(root, commands, with(deps, cmd_proxy));
  register_access_key(root, commands, with(deps, cmd_access_key));
  register_completion(root, commands, deps);  // hidden: outside the help listing and the home screen
}

int run_kiv(int argc, const char* const* argv, Deps& deps) {
  choose_styles(deps.env);
  fit_tables_to(table_width(deps.io, deps.env));
  try {
    try {
      CommandLine line("CLI for the Kiv agentic workload platform", "kiv");
      line.focus_on(argc, argv);
      Cmd root = line.root();
      CommandTable commands;
      build_tree(root, commands, deps);
      if (const auto status = line.parse(argc, argv, deps.io)) return *status;
      line.apply_env(deps.env);
      const auto chosen = line.chosen();
      if (!chosen) {
        deps.io.out(render_home(_get_context(deps, false)));
      } else {
        commands.at(*chosen)();
      }
      deps.io.flush();
      return 0;
    } catch (const UsageError& e) {
      deps.io.error_line(e.what());
      return 2;
    } catch (const std::exception& e) {
      deps.io.error_line(e.what());
      return 1;
    }
  } catch (const ExitRequest& r) {
    try {
      deps.io.flush();
    } catch (const ExitRequest&) {
      // The output is gone too; the first status stands.
    }
    return r.status;
  } catch (...) {
    deps.io.error_line("unexpected failure");
    return 1;
  }
}

}  // namespace kiv
