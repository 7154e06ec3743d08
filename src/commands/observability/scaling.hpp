#pragma once
// `kiv scaling`: an agent's autoscaling status, once or refreshed in place.
#include <string>

#include "client/deps.hpp"
#include "commands/observability/pacing.hpp"

namespace kiv {

struct ScalingOptions {
  std::string name;    // the agent
  bool watch = false;  // redraw every 5 seconds until Ctrl-C
};

void cmd_scaling(const ScalingOptions& o, Deps& deps);
// The same, with the sleep between refreshes handed in.
void cmd_scaling(const ScalingOptions& o, Deps& deps, const Pacing& pacing);

}  // namespace kiv
