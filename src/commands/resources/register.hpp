#pragma once
#include <functional>

#include "commands/resources/get.hpp"
#include "util/cli_support.hpp"

namespace kiv {

void register_get(Cmd& root, CommandTable& commands, const std::function<void(const GetOptions&)>& handler);

}  // namespace kiv
