#pragma once
// The skill list and skill detail views: `kiv get skills` / `kiv get skill NAME`
// and `kiv skill list` / `kiv skill describe NAME` print the same lines.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// The plain skill table; an empty or null answer gives "No {noun} found."
// (`get` passes the type word as typed, lower-cased; `skill list` "skills").
std::string render_skill_list(Json answer, std::string_view noun);

std::string render_skill_detail(Json skill);

}  // namespace kiv
