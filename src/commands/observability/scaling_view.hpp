#pragma once
// The text of `kiv scaling`: one agent's autoscaling status. Pure.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// `name` is the agent asked for.
std::string render_scaling(Json status, std::string_view name);

}  // namespace kiv
