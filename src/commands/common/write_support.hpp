#pragma once
// Small pieces the write commands share.
#include <optional>
#include <string>

namespace kiv {

// A flag that was given a non-empty value.
inline bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace kiv
