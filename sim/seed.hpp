#pragma once
// The small demo that a newcomer meets: a task agent and a service agent
// with their model provider, provider, secrets, skill, memory, file, evals,
// an access key and an anomaly record, in one namespace.
#include <string>

#include "state/platform.hpp"

namespace kivsim {

void seed_demo(Platform& p, const std::string& ns);

}  // namespace kivsim
