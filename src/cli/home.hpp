#pragma once
#include <string>

#include "client/config.hpp"
#include "commands/common/banner.hpp"

namespace kiv {

inline constexpr const char* DOCS_URL = "https://docs.kiv.dev";

// The home screen for the given active context (empty: not logged in).
std::string render_home(const Context& ctx);

}  // namespace kiv
