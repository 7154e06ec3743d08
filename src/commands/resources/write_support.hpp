#pragma once
// Small pieces the write commands share.
#include <optional>
#include <string>
#include <string_view>

#include "client/api.hpp"

namespace kiv {

// A flag that was given a non-empty value.
inline bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

// The green tick that begins a success line (util/view.hpp).
std::string tick();

// A plain line on standard error, status 1: usage reminders ("Usage: kiv
// ...") and the few refusals that do not begin with "Error:".
[[noreturn]] void fail_plain(Deps& deps, std::string_view line);

}  // namespace kiv
