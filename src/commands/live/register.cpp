/*
 * Declares the command-line form of logs, exec, claude, relay and cp, and ties each to the
 * function that carries it out. register_live is the entry point: it binds the one Deps to each
 * cmd_ function and passes the result on as a handler that takes only the options. Each register
 * function then gives add_command the command's words, its help line, a setup lambda that ties
 * arguments to the fields of an options struct, and that handler. Defaults live in the structs'
 * initialisers, and exec alone rewrites its words before they are parsed.
 */
#include "commands/live/register.hpp"

#include "commands/live/exec.hpp"
#include "util/exit.hpp"

namespace kiv {

void register_logs(Cmd& root, CommandTable& commands, const std::function<void(const LogsOptions&)>& handler) {
  add_command<LogsOptions>(
      root, commands, {"logs"}, "Stream agent or session logs",
      [](Cmd& sub, LogsOptions& o) {
        sub.add("name", o.name, "Agent or session name").required();
        // The default text repeats the initial value of LogsOptions::tail, and logs_path puts in
        // 50 for an empty value as well, so a new default has to change in all three places.
        sub.add("--tail", o.tail, "Number of recent lines to show first").default_text("50");
        sub.flag("-f,--follow", o.follow, "Follow log output (default)");
        // cmd_logs follows unless --no-follow stands alone: with both flags given, this one wins.
        sub.flag("--no-follow", o.no_follow, "Print tail and exit");
        sub.flag("--session", o.session, "Treat name as a session");
        sub.add("-n,--namespace", o.ns, "Namespace");
        sub.examples(R"(
      Examples:
        kiv logs digest                       # follow the agent's log (the default)
        kiv logs digest --tail 200            # start from the last 200 lines
        kiv logs digest --no-follow           # print the last lines and exit
        kiv logs nightly-x7k2 --session       # the log of one task session
  )");
      },
      handler);
}

void register_exec(Cmd& root, CommandTable& commands, const std::function<void(const ExecOptions&)>& handler) {
  add_command<ExecOptions>(
      root, commands, {"exec"}, "Exec into an agent container",
      [](Cmd& sub, ExecOptions& o) {
        // split_exec_words knows by name that -n and --namespace take a following word. Another
        // option with a separate value must be added there too: otherwise "--opt val digest" makes
        // val the agent name and digest the first command word.
        sub.add("-n,--namespace", o.ns, "Namespace");
        sub.add("name", o.name, "Agent name (options, and -it for an interactive session, go before it)").required();
        // When left empty, cmd_exec opens the interactive shell even without -it.
        sub.add("command", o.command, "Command to run: every word after the name (default: an interactive /bin/sh)");
        // "-it" is one option of two letters, and the command keeps every word
        // after the name as typed: the parser has a form for neither.
        sub.split_words([&o](const std::vector<std::string>& words) {
          // For "-it digest -- ls -la" this sets interactive and returns "--", "digest", "ls",
          // "-la": the leading "--" keeps -la from being read as an option of exec.
          ExecSplit split = split_exec_words(words);
          // Has to be copied here, since -it is left out of the words handed back and the parser
          // never sees it.
          o.interactive = split.interactive;
          return split.parser_words;
        });
        sub.examples(R"(
      Examples:
        kiv exec -it digest                   # interactive shell in the agent's container
        kiv exec digest -- ls -la /workspace  # run one command and print its output
        kiv exec digest -- sh -c 'cd /workspace && ./scripts/check.sh'
  )");
      },
      handler);
}

void register_claude(Cmd& root, CommandTable& commands, const std::function<void(const ClaudeOptions&)>& handler) {
  add_command<ClaudeOptions>(
      root, commands, {"claude"}, "Start a Claude Code session in an agent",
      [](Cmd& sub, ClaudeOptions& o) {
        sub.add("name", o.name, "Agent name").required();
        sub.add("-n,--namespace", o.ns, "Namespace");
      },
      handler);
}

void register_relay(Cmd& root, CommandTable& commands, const std::function<void(const RelayOptions&)>& handler) {
  add_command<RelayOptions>(
      root, commands, {"relay"}, "Bridge local Chrome to an agent via CDP relay",
      [](Cmd& sub, RelayOptions& o) {
        sub.add("name", o.name, "Agent name (a browser-relay agent)").required();
        sub.add("--token", o.token, "Relay token ('-' reads it from a hidden prompt or standard input)");
        sub.add("--chrome-port", o.chrome_port, "Port of Chrome's remote debugging").default_text("9222");
      },
      handler);
}

void register_cp(Cmd& root, CommandTable& commands, const std::function<void(const CpOptions&)>& handler) {
  add_command<CpOptions>(
      root, commands, {"cp"}, "Copy files between local filesystem and an agent",
      [](Cmd& sub, CpOptions& o) {
        sub.add("src", o.src, "Source: agent:path or a local path").required();
        sub.add("dst", o.dst, "Destination: agent:path or a local path").required();
        sub.add("-n,--namespace", o.ns, "Namespace");
        add_extract_limit_options(sub, o.limits);
        sub.examples(R"(
      Examples:
        kiv cp ./report.csv digest:/workspace/data     # upload into /workspace/data/
        kiv cp digest:/workspace/out ./out             # download a directory
        kiv cp -n team-a ./notes digest:/workspace     # in another namespace
  )");
      },
      handler);
}

void register_live(Cmd& root, CommandTable& commands, Deps& deps) {
  register_logs(root, commands, bind_deps(deps, cmd_logs));
  register_exec(root, commands, bind_deps(deps, cmd_exec));
  register_claude(root, commands, bind_deps(deps, cmd_claude));
  register_relay(root, commands, bind_deps(deps, cmd_relay));
  register_cp(root, commands, bind_deps(deps, cmd_cp));
}

}  // namespace kiv
