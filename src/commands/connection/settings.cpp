#include "commands/connection/settings.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_config(const ConfigOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_config(Cmd& root, CommandTable& commands, const std::function<void(const ConfigOptions&)>& handler) {
  add_command<ConfigOptions>(root, commands, {"config"}, "Manage CLI configuration", [](Cmd&, ConfigOptions&) {}, handler);
}

void cmd_admin(const AdminOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_admin(Cmd& root, CommandTable& commands, const std::function<void(const AdminOptions&)>& handler) {
  add_command<AdminOptions>(root, commands, {"admin"}, "Admin operations (requires admin token)", [](Cmd&, AdminOptions&) {}, handler);
}

}  // namespace kiv
