#include "cli/tree.hpp"

#include <exception>

#include "cli/home.hpp"
#include "client/config.hpp"
#include "commands/connection/connection.hpp"
#include "commands/conversations/register.hpp"
#include "commands/resources/register.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

struct NoOptions {};

void register_version(Cmd& root, CommandTable& commands, Deps& deps) {
  add_command<NoOptions>(
      root, commands, {"version"}, "Show kiv version", [](Cmd&, NoOptions&) {},
      [&deps](const NoOptions&) { deps.io.outln(std::string("kiv v") + KIV_VERSION); });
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
  register_get(root, commands, with(deps, cmd_get));
  register_run(root, commands, with(deps, cmd_run));
  register_version(root, commands, deps);
}

int run_kiv(int argc, const char* const* argv, Deps& deps) {
  try {
    try {
      CommandLine line("CLI for the Kiv agentic workload platform", "kiv");
      Cmd root = line.root();
      CommandTable commands;
      build_tree(root, commands, deps);
      if (const auto status = line.parse(argc, argv, deps.io)) return *status;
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
