#include "cli/tree.hpp"

#include <exception>

#include "cli/connection.hpp"
#include "cli/home.hpp"
#include "client/config.hpp"
#include "client/exit.hpp"
#include "commands/conversations/register.hpp"
#include "commands/resources/register.hpp"
#include "util/io.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

void cmd_version() { outln(std::string("kiv v") + KIV_VERSION); }

void register_version(CLI::App& app, CommandTable& commands) {
  add_command(app, commands, "version", "Show kiv version", [] { cmd_version(); });
}

// The deepest sub-command the parser reached, and its name as typed on a
// command line ("kiv memory ls").
const CLI::App* reached(const CLI::App& app, std::string& path) {
  const CLI::App* level = &app;
  path = "kiv";
  for (;;) {
    const auto subs = level->get_subcommands();
    if (subs.empty()) return level;
    level = subs.front();
    path += " " + level->get_name();
  }
}

// Usage errors are the parser's: usage and error on stderr and status 2;
// help on stdout and status 0. Nothing else runs.
int parse_failure(const CLI::App& app, const CLI::ParseError& e) {
  std::string path;
  const CLI::App* level = reached(app, path);
  if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp") {
    // help() appends the level's own name to the path it is given.
    const std::string parent = level == &app ? std::string() : path.substr(0, path.rfind(' '));
    out(level->help(parent, e.get_name() == "CallForAllHelp" ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal));
    return 0;
  }
  err(CLI::Formatter().make_usage(level, path));
  errln("Error: " + std::string(e.what()));
  return 2;
}

}  // namespace

void build_tree(CLI::App& app, CommandTable& commands) {
  app.require_subcommand(0, 1);
  register_login(app, commands);
  register_logout(app, commands);
  register_context(app, commands);
  register_get(app, commands);
  register_run(app, commands);
  register_version(app, commands);
}

int run_kiv(int argc, char** argv) {
  try {
    CLI::App app{"CLI for the Kiv agentic workload platform", "kiv"};
    CommandTable commands;
    build_tree(app, commands);
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      return parse_failure(app, e);
    }
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
      out(render_home(_get_context(false)));
      return 0;
    }
    commands.at(chosen.front()->get_name())();
    return 0;
  } catch (const ExitRequest& r) {
    return r.status;
  } catch (const std::exception& e) {
    errln(std::string(RED) + "Error: " + e.what() + RESET);
    return 1;
  } catch (...) {
    errln(std::string(RED) + "Error: unexpected failure" + RESET);
    return 1;
  }
}

}  // namespace kiv
