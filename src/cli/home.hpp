#pragma once
#include <string>

#include "client/config.hpp"

namespace kiv {

inline constexpr const char* KIV_VERSION = "0.2.0";
inline constexpr const char* DOCS_URL = "https://docs.kiv.dev";

std::string kiv_logo();

// The home screen for the given active context (empty: not logged in).
std::string render_home(const Context& ctx);

}  // namespace kiv
