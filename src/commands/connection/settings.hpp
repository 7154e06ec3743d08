#pragma once
// The commands of this file, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct ConfigOptions {};  // not built yet
void cmd_config(const ConfigOptions& o, Deps& deps);
void register_config(Cmd& root, CommandTable& commands, const std::function<void(const ConfigOptions&)>& handler);

struct AdminOptions {};  // not built yet
void cmd_admin(const AdminOptions& o, Deps& deps);
void register_admin(Cmd& root, CommandTable& commands, const std::function<void(const AdminOptions&)>& handler);

}  // namespace kiv
