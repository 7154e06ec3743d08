#pragma once
// The commands of this file, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct ChatOptions {};  // not built yet
void cmd_chat(const ChatOptions& o, Deps& deps);
void register_chat(Cmd& root, CommandTable& commands, const std::function<void(const ChatOptions&)>& handler);

}  // namespace kiv
