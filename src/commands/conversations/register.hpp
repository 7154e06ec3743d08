#pragma once
#include <functional>

#include "commands/conversations/run.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// `run`: start a task session and follow its events.
void register_run(Cmd& root, CommandTable& commands, const std::function<void(const RunOptions&)>& handler);

}  // namespace kiv
