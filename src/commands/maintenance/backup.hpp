#pragma once
// kiv backup run: one extra run of a BackupPolicy, as a Backup resource sent
// through the platform's generic apply endpoint.
#include <ctime>
#include <optional>
#include <string>

#include "util/json_value.hpp"

namespace kiv {

// The platform's API group: every apiVersion and label key is formed from it.
inline constexpr const char* API_GROUP = "kiv.dev";

// "{policy}-{YYYYMMDD}-{HHMMSS}" of `now` in UTC.
std::string backup_name(const std::string& policy, std::time_t now);

// The Backup document, members in the platform's order; `ns` only when one
// was asked for.
JsonValue backup_document(const std::string& policy, const std::string& mode, const std::string& name,
                          const std::optional<std::string>& ns);

}  // namespace kiv
