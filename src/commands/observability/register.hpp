#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct EvalOptions {};  // not built yet
void cmd_eval(const EvalOptions& o, Deps& deps);
void register_eval(Cmd& root, CommandTable& commands, const std::function<void(const EvalOptions&)>& handler);

struct AuditOptions {};  // not built yet
void cmd_audit(const AuditOptions& o, Deps& deps);
void register_audit(Cmd& root, CommandTable& commands, const std::function<void(const AuditOptions&)>& handler);

struct ScalingOptions {};  // not built yet
void cmd_scaling(const ScalingOptions& o, Deps& deps);
void register_scaling(Cmd& root, CommandTable& commands, const std::function<void(const ScalingOptions&)>& handler);

struct AnomaliesOptions {};  // not built yet
void cmd_anomalies(const AnomaliesOptions& o, Deps& deps);
void register_anomalies(Cmd& root, CommandTable& commands, const std::function<void(const AnomaliesOptions&)>& handler);

}  // namespace kiv
