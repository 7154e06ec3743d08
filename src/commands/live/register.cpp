#include "commands/live/register.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_logs(const LogsOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_logs(Cmd& root, CommandTable& commands, const std::function<void(const LogsOptions&)>& handler) {
  add_command<LogsOptions>(root, commands, {"logs"}, "Stream agent or session logs", [](Cmd&, LogsOptions&) {}, handler);
}

void cmd_exec(const ExecOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_exec(Cmd& root, CommandTable& commands, const std::function<void(const ExecOptions&)>& handler) {
  add_command<ExecOptions>(root, commands, {"exec"}, "Exec into an agent container", [](Cmd&, ExecOptions&) {}, handler);
}

void cmd_claude(const ClaudeOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_claude(Cmd& root, CommandTable& commands, const std::function<void(const ClaudeOptions&)>& handler) {
  add_command<ClaudeOptions>(root, commands, {"claude"}, "Start a Claude Code session in an agent", [](Cmd&, ClaudeOptions&) {}, handler);
}

void cmd_relay(const RelayOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_relay(Cmd& root, CommandTable& commands, const std::function<void(const RelayOptions&)>& handler) {
  add_command<RelayOptions>(root, commands, {"relay"}, "Bridge local Chrome to an agent via CDP relay", [](Cmd&, RelayOptions&) {}, handler);
}

void cmd_cp(const CpOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_cp(Cmd& root, CommandTable& commands, const std::function<void(const CpOptions&)>& handler) {
  add_command<CpOptions>(root, commands, {"cp"}, "Copy files between local filesystem and an agent", [](Cmd&, CpOptions&) {}, handler);
}

}  // namespace kiv
