#pragma once
// The commands of this family, as the command tree binds them.
#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// Every command of the family, bound to the process's deps: login, logout,
// context, config, admin.
void register_connection(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
