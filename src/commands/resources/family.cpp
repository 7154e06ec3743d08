/*
 * Registers create, apply, get and delete on the root command, with bind_deps supplying the Deps
 * argument so that each handler is called with its options alone.
 */
#include "commands/resources/family.hpp"

#include "commands/resources/get.hpp"
#include "commands/resources/register.hpp"
#include "commands/resources/write.hpp"

namespace kiv {

void register_resources(Cmd& root, CommandTable& commands, Deps& deps) {
  register_create(root, commands, bind_deps(deps, cmd_create));
  register_apply(root, commands, bind_deps(deps, cmd_apply));
  register_get(root, commands, bind_deps(deps, cmd_get));
  register_delete(root, commands, bind_deps(deps, cmd_delete));
}

}  // namespace kiv
