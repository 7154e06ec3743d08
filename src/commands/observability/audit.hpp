#pragma once
// `kiv audit`: the latest records of an agent's audit chain, or the
// platform's verdict on the whole chain.
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "commands/observability/pacing.hpp"

namespace kiv {

struct AuditOptions {
  std::string name;                 // the agent
  bool verify = false;              // ask for the verdict instead of the records
  int limit = 50;                   // most records asked for
  std::optional<std::string> since; // lower time bound: "{N}h" or as the platform reads it
  std::optional<std::string> type;  // event-type filter, matched by the platform
  std::string format = "pretty";    // "pretty" or "json"
};

void cmd_audit(const AuditOptions& o, Deps& deps);
// The same, with the wall clock that `--since {N}h` counts back from.
void cmd_audit(const AuditOptions& o, Deps& deps, const Pacing& pacing);

}  // namespace kiv
