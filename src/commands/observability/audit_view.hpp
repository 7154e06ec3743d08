#pragma once
// The texts of `kiv audit`: the chain listing, one line per record, and the
// verdict of a verification. Pure: no I/O, no clock.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// The colour of an event type; empty for a type without one.
std::string_view _audit_type_color(std::string_view type);

// The detail text of one record's `event`, by its type.
std::string _audit_detail(Json event);

// The pretty listing of the `entries` of a list answer: "No audit entries
// found." in dim when there are none.
std::string render_audit_entries(Json answer);

// The `entries` of a list answer as JSON for other programs ("[]" when none).
std::string render_audit_json(Json answer);

// The verification answer: the "Chain OK" lines for standard output when the
// chain is valid, nothing otherwise.
std::optional<std::string> render_audit_verified(Json answer);
// The line for standard error when it is not.
std::string render_audit_broken(Json answer);

// The since value sent for `--since`: "{N}h" becomes `now` minus N hours as
// YYYY-MM-DDTHH:MM:SS (UTC, no zone); anything else goes as typed. Nothing
// when the part before "h" is not a whole number or the time falls outside
// the years 1 to 9999.
std::optional<std::string> _since_value(std::string_view since, std::chrono::system_clock::time_point now);

}  // namespace kiv
