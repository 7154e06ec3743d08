#pragma once
// Resource names: the cluster's naming rule, which every name a client
// gives must follow.
#include <string>
#include <string_view>

namespace kivsim {

// 1 to 63 characters of a-z, 0-9 and "-", beginning and ending with a letter
// or digit.
bool valid_name(std::string_view name);
// 400 (ApiError) when `name` is empty or not valid; `what` names the field.
void require_name(std::string_view name, const std::string& what);

}  // namespace kivsim
