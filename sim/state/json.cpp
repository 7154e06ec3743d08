/*
 * Writes JSON text, replacing invalid UTF-8 instead of throwing.
 */
#include "state/json.hpp"

namespace kivsim {

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kivsim
