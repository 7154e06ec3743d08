#pragma once
// The commands of this family, as the command tree binds them.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/deps.hpp"
#include "commands/common/safe_extract.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct LogsOptions {
  std::string name;
  std::string tail = "50";  // sent as typed; empty counts as "50"
  bool follow = false;
  bool no_follow = false;
  bool session = false;  // sessions are addressed like agents: changes nothing
  std::optional<std::string> ns;
};
void cmd_logs(const LogsOptions& o, Deps& deps);
void register_logs(Cmd& root, CommandTable& commands, const std::function<void(const LogsOptions&)>& handler);

struct ExecOptions {
  std::string name;
  std::vector<std::string> command;  // every word after the name, "--" removed
  bool interactive = false;          // "-it" before the name
  std::optional<std::string> ns;
};
void cmd_exec(const ExecOptions& o, Deps& deps);
void register_exec(Cmd& root, CommandTable& commands, const std::function<void(const ExecOptions&)>& handler);

struct ClaudeOptions {
  std::string name;
  std::optional<std::string> ns;
};
void cmd_claude(const ClaudeOptions& o, Deps& deps);
void register_claude(Cmd& root, CommandTable& commands, const std::function<void(const ClaudeOptions&)>& handler);

// The bridge's pauses: the command's own values, which only tests that run
// the command in process shorten (they are no option of the command line).
struct RelayTiming {
  std::chrono::milliseconds reconnect_interval{std::chrono::seconds(60)};
  std::chrono::milliseconds reconnect_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds keepalive{std::chrono::seconds(20)};
};

struct RelayOptions {
  std::string name;
  std::string token;  // appended to the relay address as typed; "-" reads it from standard input
  int chrome_port = 9222;
  RelayTiming timing;
};
void cmd_relay(const RelayOptions& o, Deps& deps);
void register_relay(Cmd& root, CommandTable& commands, const std::function<void(const RelayOptions&)>& handler);

struct CpOptions {
  std::string src;
  std::string dst;
  std::optional<std::string> ns;
  ExtractLimitOptions limits;  // copies from an agent
};
void cmd_cp(const CpOptions& o, Deps& deps);
void register_cp(Cmd& root, CommandTable& commands, const std::function<void(const CpOptions&)>& handler);

// Every command of the family, bound to the process's deps: logs, exec,
// claude, relay, cp.
void register_live(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
