#pragma once
// `kiv delete TYPE NAME`: the table from type words to API collections.
#include <optional>
#include <string_view>

namespace kiv {

// The collection of a lower-cased type word ("mp" gives "/model-providers");
// nothing for a word outside the table, which then names an agent.
std::optional<std::string_view> delete_collection(std::string_view word);

}  // namespace kiv
