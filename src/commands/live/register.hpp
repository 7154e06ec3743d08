#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct LogsOptions {};  // not built yet
void cmd_logs(const LogsOptions& o, Deps& deps);
void register_logs(Cmd& root, CommandTable& commands, const std::function<void(const LogsOptions&)>& handler);

struct ExecOptions {};  // not built yet
void cmd_exec(const ExecOptions& o, Deps& deps);
void register_exec(Cmd& root, CommandTable& commands, const std::function<void(const ExecOptions&)>& handler);

struct ClaudeOptions {};  // not built yet
void cmd_claude(const ClaudeOptions& o, Deps& deps);
void register_claude(Cmd& root, CommandTable& commands, const std::function<void(const ClaudeOptions&)>& handler);

struct RelayOptions {};  // not built yet
void cmd_relay(const RelayOptions& o, Deps& deps);
void register_relay(Cmd& root, CommandTable& commands, const std::function<void(const RelayOptions&)>& handler);

struct CpOptions {};  // not built yet
void cmd_cp(const CpOptions& o, Deps& deps);
void register_cp(Cmd& root, CommandTable& commands, const std::function<void(const CpOptions&)>& handler);

}  // namespace kiv
