#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "commands/observability/anomalies.hpp"
#include "commands/observability/audit.hpp"
#include "commands/observability/eval.hpp"
#include "commands/observability/scaling.hpp"
#include "util/cli_support.hpp"

namespace kiv {

void register_eval(Cmd& root, CommandTable& commands, const std::function<void(const EvalOptions&)>& handler);
void register_audit(Cmd& root, CommandTable& commands, const std::function<void(const AuditOptions&)>& handler);
void register_scaling(Cmd& root, CommandTable& commands, const std::function<void(const ScalingOptions&)>& handler);
void register_anomalies(Cmd& root, CommandTable& commands, const std::function<void(const AnomaliesOptions&)>& handler);

// Every command of the family, bound to the process's deps: eval, audit,
// scaling, anomalies.
void register_observability(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
