#pragma once
// The family as the command tree puts it in, in one call.
#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// Every command of the family, bound to the process's deps: create, apply,
// get, delete.
void register_resources(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
