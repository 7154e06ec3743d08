/*
 * Registers the connection commands, using bind_deps to turn handlers that also take `Deps` into
 * the one-argument callbacks the register functions expect; `deps` is passed on by reference.
 */
#include "commands/connection/register.hpp"

#include "commands/connection/connection.hpp"
#include "commands/connection/settings.hpp"

namespace kiv {

void register_connection(Cmd& root, CommandTable& commands, Deps& deps) {
  register_login(root, commands, bind_deps(deps, cmd_login));
  register_logout(root, commands, bind_deps(deps, cmd_logout));
  register_context(root, commands, bind_deps(deps, cmd_context));
  register_config(root, commands, bind_deps(deps, cmd_config));
  register_admin(root, commands, bind_deps(deps, cmd_admin));
}

}  // namespace kiv
