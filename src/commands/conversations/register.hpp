#pragma once
#include <functional>

#include "client/deps.hpp"
#include "commands/conversations/run.hpp"
#include "util/cli_support.hpp"

namespace kiv {

// `run`: start a task session and follow its events.
void register_run(Cmd& root, CommandTable& commands, const std::function<void(const RunOptions&)>& handler);

// Every command of the family, bound to the process's deps: run, chat.
void register_conversations(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
