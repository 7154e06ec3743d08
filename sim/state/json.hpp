#pragma once
// The simulator's JSON values keep the order their keys were written in, as
// the platform's answers do.
#include <nlohmann/json.hpp>
#include <string>

namespace kivsim {

using Json = nlohmann::ordered_json;

// The one-line JSON text of a value; invalid UTF-8 is replaced, never thrown.
std::string dump(const Json& value, int indent = -1);

}  // namespace kivsim
