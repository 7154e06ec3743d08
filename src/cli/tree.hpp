#pragma once
#include "util/cli_support.hpp"

namespace kiv {

// The whole command tree, top-level commands in the order of the help listing.
void build_tree(CLI::App& app, CommandTable& commands);

// Runs one invocation: parse, dispatch or home screen. Gives the exit status.
int run_kiv(int argc, char** argv);

}  // namespace kiv
