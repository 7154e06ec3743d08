#pragma once
// The list and detail of sessions and a session's stored events, as
// `kiv get sessions|session NAME|events NAME` show them.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

std::string render_session_list(Json answer);
// `name` is the name asked for; the record's own name wins when it has one.
std::string render_session_detail(Json session, std::string_view name);
std::string render_events(Json answer);

}  // namespace kiv
