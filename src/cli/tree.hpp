#pragma once
#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// The whole command tree, top-level commands in the order of the help
// listing, each bound to its handler with `deps`.
void build_tree(Cmd& root, CommandTable& commands, Deps& deps);

// Runs one invocation: parse, dispatch or home screen. Gives the exit status.
int run_kiv(int argc, const char* const* argv, Deps& deps);

}  // namespace kiv
