#pragma once
#include "util/cli_support.hpp"

namespace kiv {

// `run`: start a task session and follow its events.
void register_run(CLI::App& app, CommandTable& commands);

}  // namespace kiv
