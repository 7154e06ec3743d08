#include "commands/observability/register.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_eval(const EvalOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_eval(Cmd& root, CommandTable& commands, const std::function<void(const EvalOptions&)>& handler) {
  add_command<EvalOptions>(root, commands, {"eval"}, "List, describe, and run evals", [](Cmd&, EvalOptions&) {}, handler);
}

void cmd_audit(const AuditOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_audit(Cmd& root, CommandTable& commands, const std::function<void(const AuditOptions&)>& handler) {
  add_command<AuditOptions>(root, commands, {"audit"}, "View the cryptographic audit chain for an agent", [](Cmd&, AuditOptions&) {}, handler);
}

void cmd_scaling(const ScalingOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_scaling(Cmd& root, CommandTable& commands, const std::function<void(const ScalingOptions&)>& handler) {
  add_command<ScalingOptions>(root, commands, {"scaling"}, "Show autoscaling status for an agent", [](Cmd&, ScalingOptions&) {}, handler);
}

void cmd_anomalies(const AnomaliesOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_anomalies(Cmd& root, CommandTable& commands, const std::function<void(const AnomaliesOptions&)>& handler) {
  add_command<AnomaliesOptions>(root, commands, {"anomalies"}, "View behavior-drift anomalies and manage notification recipients", [](Cmd&, AnomaliesOptions&) {}, handler);
}

}  // namespace kiv
