#pragma once
#include <functional>

#include "client/deps.hpp"
#include "commands/resources/get.hpp"
#include "util/cli_support.hpp"

namespace kiv {

void register_get(Cmd& root, CommandTable& commands, const std::function<void(const GetOptions&)>& handler);


// Every command of the family, bound to the process's deps: create, apply,
// get, delete.
void register_resources(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
