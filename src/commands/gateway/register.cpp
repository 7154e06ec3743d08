#include "commands/gateway/register.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_proxy(const ProxyOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_proxy(Cmd& root, CommandTable& commands, const std::function<void(const ProxyOptions&)>& handler) {
  add_command<ProxyOptions>(root, commands, {"gateway", "proxy"}, "Configure the Kiv Gateway for local tools (LLM, MCP, Provider)", [](Cmd&, ProxyOptions&) {}, handler);
}

void cmd_access_key(const AccessKeyOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_access_key(Cmd& root, CommandTable& commands, const std::function<void(const AccessKeyOptions&)>& handler) {
  add_command<AccessKeyOptions>(root, commands, {"access-key", "ak"}, "Create and manage AccessKeys for the external Provider + LLM gateway", [](Cmd&, AccessKeyOptions&) {}, handler);
}

}  // namespace kiv
