#include "cli/tree.hpp"

#include <exception>

#include "cli/completion.hpp"
#include "cli/home.hpp"
#include "client/config.hpp"
#include "commands/connection/register.hpp"
#include "commands/content/register.hpp"
#include "commands/conversations/register.hpp"
#include "commands/gateway/register.hpp"
#include "commands/live/register.hpp"
#include "commands/maintenance/register.hpp"
#include "commands/observability/register.hpp"
#include "commands/resources/register.hpp"
#include "util/diagnostic.hpp"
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

}  // namespace

void build_tree(Cmd& root, CommandTable& commands, Deps& deps) {
  register_connection(root, commands, deps);
  register_resources(root, commands, deps);
  register_content(root, commands, deps);
  register_observability(root, commands, deps);
  register_live(root, commands, deps);
  register_conversations(root, commands, deps);
  register_maintenance(root, commands, deps);
  register_gateway(root, commands, deps);
  register_version(root, commands, deps);
  register_completion(root, commands, deps);  // hidden: outside the help listing and the home screen
  // The help lists the commands by what a user reaches for, across families.
  root.order_commands({"login", "logout", "context", "create", "apply", "get", "delete", "memory", "eval", "logs",
                       "exec", "claude", "relay", "cp", "audit", "scaling", "anomalies", "run", "chat", "upload",
                       "download", "skill", "config", "admin", "version", "migrate-agents", "backup", "gateway",
                       "access-key", "completion"});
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
      error_line(deps.io, e.what());
      return 2;
    } catch (const std::exception& e) {
      error_line(deps.io, e.what());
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
    error_line(deps.io, "unexpected failure");
    return 1;
  }
}

}  // namespace kiv
