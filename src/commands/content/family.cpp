/*
 * Registers memory, upload, download and skill on the root command, each handler first given the
 * process's dependencies through bind_deps.
 */
#include "commands/content/family.hpp"

#include "commands/content/register.hpp"

namespace kiv {

void register_content(Cmd& root, CommandTable& commands, Deps& deps) {
  register_memory(root, commands, bind_deps(deps, cmd_memory));
  register_upload(root, commands, bind_deps(deps, cmd_upload));
  register_download(root, commands, bind_deps(deps, cmd_download));
  register_skill(root, commands, bind_deps(deps, cmd_skill));
}

}  // namespace kiv
