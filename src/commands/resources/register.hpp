#pragma once
#include "util/cli_support.hpp"

namespace kiv {

// `get`: every resource view.
void register_get(CLI::App& app, CommandTable& commands);

}  // namespace kiv
