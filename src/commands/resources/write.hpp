#pragma once
// The commands of this file, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct CreateOptions {};  // not built yet
void cmd_create(const CreateOptions& o, Deps& deps);
void register_create(Cmd& root, CommandTable& commands, const std::function<void(const CreateOptions&)>& handler);

struct ApplyOptions {};  // not built yet
void cmd_apply(const ApplyOptions& o, Deps& deps);
void register_apply(Cmd& root, CommandTable& commands, const std::function<void(const ApplyOptions&)>& handler);

struct DeleteOptions {};  // not built yet
void cmd_delete(const DeleteOptions& o, Deps& deps);
void register_delete(Cmd& root, CommandTable& commands, const std::function<void(const DeleteOptions&)>& handler);

}  // namespace kiv
