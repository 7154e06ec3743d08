/*
 * Declares the eval, audit, scaling and anomalies commands with their arguments, help texts and
 * examples, and ties each to its handler. Each command's register function passes add_command a
 * set-up function that binds options straight to the fields of an options struct, which the
 * handler then receives. The handlers are parameters, so a caller can register a command with a
 * different one; register_observability supplies the real ones bound to `deps`.
 */
#include "commands/observability/register.hpp"

#include "commands/common/output.hpp"

namespace kiv {

namespace {
// cmd_audit treats any format but "json" as pretty, so this list is what keeps a mistyped format
// from passing as pretty.
const std::vector<std::string> FORMATS{"pretty", "json"};
}  // namespace

void register_eval(Cmd& root, CommandTable& commands, const std::function<void(const EvalOptions&)>& handler) {
  add_command<EvalOptions>(
      root, commands, {"eval"}, "List, describe, and run evals",
      [](Cmd& eval, EvalOptions& o) {
        // eval_action receives the name as typed, and cmd_eval lists for no action and for any
        // name it does not test for. A new action therefore needs its own branch there, or it
        // would list evals.
        eval.action({"list", "ls"}, "List evals in your namespace", o.eval_action,
                    [&o](Cmd& a) { a.add("-n,--namespace", o.ns, "Namespace"); });
        // cmd_eval compares with these three names one by one, so a further alias must be added
        // there too.
        eval.action({"get", "describe", "show"}, "Describe one eval, including the latest fixture results", o.eval_action,
                    [&o](Cmd& a) {
                      a.add("eval_name", o.eval_name, "Eval name").required();
                      a.add("-n,--namespace", o.ns, "Namespace");
                      add_output_option(a, o.output);
                    });
        eval.action({"run"}, "Trigger an eval run", o.eval_action, [&o](Cmd& a) {
          a.add("eval_name", o.eval_name, "Eval name").required();
          a.flag("--wait", o.wait, "Block until terminal phase; exit 0 on Pass, 1 on Fail, 2 on timeout");
          // The 600 in the help text repeats the default of EvalOptions::timeout; change both
          // together. cmd_eval uses the value only with --wait.
          a.add("--timeout", o.timeout, "Max seconds to wait when --wait is set (default 600)");
          a.add("-n,--namespace", o.ns, "Namespace");
        });
        eval.examples(R"(
      Examples:
        kiv eval list                              # evals in your namespace
        kiv eval get digest-quality                # latest fixture results
        kiv eval run digest-quality                # trigger a run and return
        kiv eval run digest-quality --wait         # exit 0 on Pass, 1 on Fail, 2 on timeout
        kiv eval run digest-quality --wait --timeout 300
  )");
      },
      handler);
}

void register_audit(Cmd& root, CommandTable& commands, const std::function<void(const AuditOptions&)>& handler) {
  add_command<AuditOptions>(
      root, commands, {"audit"}, "View the cryptographic audit chain for an agent",
      [](Cmd& audit, AuditOptions& o) {
        audit.add("name", o.name, "Agent name").required();
        // With this flag cmd_audit ignores the options below, --format included.
        audit.flag("--verify", o.verify, "Verify the whole chain on the platform instead of listing");
        // The text "50" repeats the default of AuditOptions::limit and has to be changed with it.
        audit.add("--limit", o.limit, "Maximum number of entries").default_text("50");
        audit.add("--since", o.since, "Only entries since then: Nh for the last N hours, or a timestamp");
        // The filter is passed on to the platform, which does the matching, so nothing here checks
        // it against known types.
        audit.add("--type", o.type,
                  "Filter by event type. Case-insensitive substring match; comma-separated for multiple (e.g. "
                  "'guard', 'llm_call,guard').");
        audit.add("--format", o.format, "Output format").choices(FORMATS).default_text("pretty");
        audit.examples(R"(
      Examples:
        kiv audit digest --verify                  # re-check the whole chain
        kiv audit digest --since 24h --limit 200   # the last day, up to 200 entries
        kiv audit digest --type llm_call,guard     # LLM calls and guard verdicts
        kiv audit digest --format json             # entries as JSON for other tools
  )");
      },
      handler);
}

void register_scaling(Cmd& root, CommandTable& commands, const std::function<void(const ScalingOptions&)>& handler) {
  add_command<ScalingOptions>(
      root, commands, {"scaling"}, "Show autoscaling status for an agent",
      [](Cmd& scaling, ScalingOptions& o) {
        scaling.add("name", o.name, "Agent name").required();
        scaling.flag("-w,--watch", o.watch, "Refresh every 5 seconds until Ctrl-C");
      },
      handler);
}

void register_anomalies(Cmd& root, CommandTable& commands,
                        const std::function<void(const AnomaliesOptions&)>& handler) {
  add_command<AnomaliesOptions>(
      root, commands, {"anomalies"}, "View behavior-drift anomalies and manage notification recipients",
      [](Cmd& anomalies, AnomaliesOptions& o) {
        // The listing options belong to the group as well, for use without
        // an action.
        anomalies.add("--limit", o.limit, "Maximum number of runs").default_text("50");
        anomalies.add("--format", o.format, "Output format").choices(FORMATS).default_text("pretty");
        anomalies.add("-n,--namespace", o.ns, "Namespace");
        // The same fields are bound again here, so `kiv anomalies --limit 5` and `kiv anomalies
        // list --limit 5` both fill o.limit.
        anomalies.action({"list"}, "List flagged runs (default action)", o.anomaly_action, [&o](Cmd& a) {
          a.add("--limit", o.limit, "Maximum number of runs").default_text("50");
          a.add("--format", o.format, "Output format").choices(FORMATS).default_text("pretty");
          a.add("-n,--namespace", o.ns, "Namespace");
        });
        anomalies.action({"show"}, "Show one anomaly record", o.anomaly_action, [&o](Cmd& a) {
          a.add("run_id", o.run_id, "Run id of the anomaly").required();
          a.add("--format", o.format, "Output format").choices(FORMATS).default_text("pretty");
          a.add("-n,--namespace", o.ns, "Namespace");
          add_output_option(a, o.output);
        });
        anomalies.action({"set-recipients"}, "Set namespace email recipients for alerts", o.anomaly_action, [&o](Cmd& a) {
          // Required even for clearing, so leaving it out cannot empty the list by accident; an
          // empty string has to be given.
          a.add("recipients", o.recipients, "Comma-separated email addresses (empty string to clear)").required();
          a.add("-n,--namespace", o.ns, "Namespace");
        });
        anomalies.examples(R"(
      Examples:
        kiv anomalies                                        # latest flagged runs
        kiv anomalies show digest-x7k2                       # one run: drift and judge verdict
        kiv anomalies set-recipients ops@example.com,oncall@example.com
        kiv anomalies --namespace team-a                     # another namespace
  )");
      },
      handler);
}

// bind_deps leaves handlers that take only the options. cmd_eval and cmd_audit are overloaded, and
// the form without a Pacing is the one bound here, so they run on the real clocks.
void register_observability(Cmd& root, CommandTable& commands, Deps& deps) {
  register_eval(root, commands, bind_deps(deps, cmd_eval));
  register_audit(root, commands, bind_deps(deps, cmd_audit));
  register_scaling(root, commands, bind_deps(deps, cmd_scaling));
  register_anomalies(root, commands, bind_deps(deps, cmd_anomalies));
}

}  // namespace kiv
