#pragma once
// `kiv delete TYPE NAME`: from the type word to the API collection, through
// the table of resource kinds.
#include <optional>
#include <string_view>

namespace kiv {

// The collection of a lower-cased type word ("mp" gives "/model-providers");
// nothing for a word that is no type word of delete.
std::optional<std::string_view> delete_collection(std::string_view word);

}  // namespace kiv
