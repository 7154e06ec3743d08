#include "commands/observability/eval.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/output.hpp"
#include "commands/observability/eval_view.hpp"
#include "util/interrupt.hpp"
#include "util/json_value.hpp"

namespace kiv {

namespace {

constexpr std::chrono::seconds EVAL_POLL{3};

// Polls the eval until its run has a verdict (status 0 on Pass, 1 on Fail),
// the time is up (2) or Ctrl-C (130; the run goes on on the platform).
// Called inside an InterruptScope.
[[noreturn]] void wait_for_verdict(const EvalOptions& o, Deps& deps, const Pacing& pacing) {
  const std::string path = ApiPath("/evals").name(o.eval_name).ns(o.ns);
  const auto deadline = pacing.now() + std::chrono::seconds(o.timeout);
  std::optional<std::string> last_phase;  // nothing printed yet
  try {
    while (pacing.now() < deadline) {
      if (!pacing.sleep(EVAL_POLL)) throw Interrupted{};
      JsonDoc answer;
      try {
        answer = api_call(deps, "GET", path);
      } catch (const ExitRequest&) {
        continue;  // reported already; a passing failure must not end the wait
      }
      const Json eval = answer.root();
      const std::string phase = str(eval, "phase");
      if (phase != last_phase) {
        deps.io.out(render_eval_phase(phase));
        deps.io.flush();
        last_phase = phase;
      }
      const std::string result = str(eval, "lastResult");
      if ((phase == "Passed" || phase == "Failed") && !result.empty()) {
        deps.io.out(render_eval_outcome(eval));
        throw ExitRequest{result == "Pass" ? 0 : 1};
      }
    }
  } catch (const Interrupted&) {
    deps.io.outln();
    throw ExitRequest{130};
  }
  deps.io.out(render_eval_timeout(o.timeout, o.eval_name));
  throw ExitRequest{2};
}

void run_eval(const EvalOptions& o, Deps& deps, const Pacing& pacing) {
  const std::string path = ApiPath("/evals").name(o.eval_name).lit("/run").ns(o.ns);
  const JsonValue body = JsonValue::object();
  const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body});
  if (!o.wait) {
    deps.io.out(render_eval_triggered(o.eval_name, answer.root()));
    deps.io.out(render_eval_watch_hint(o.eval_name));
    return;
  }
  // From the moment the run is known to be triggered, Ctrl-C ends the wait
  // quietly: taken before the lines go out, so no Ctrl-C after them can
  // meet the default action.
  InterruptScope scope;
  deps.io.out(render_eval_triggered(o.eval_name, answer.root()));
  deps.io.flush();
  wait_for_verdict(o, deps, pacing);
}

}  // namespace

void cmd_eval(const EvalOptions& o, Deps& deps) { cmd_eval(o, deps, real_pacing()); }

void cmd_eval(const EvalOptions& o, Deps& deps, const Pacing& pacing) {
  const std::string action = o.eval_action.value_or("list");
  if (action == "run") return run_eval(o, deps, pacing);
  if (action == "get" || action == "describe" || action == "show") {
    const JsonDoc answer = api_call(deps, "GET", ApiPath("/evals").name(o.eval_name).ns(o.ns));
    deps.io.out(o.output ? render_record(answer.root(), *o.output, "eval") : render_eval(answer.root(), o.eval_name));
    return;
  }
  const JsonDoc answer = api_call(deps, "GET", ApiPath("/evals").ns(o.ns));
  deps.io.out(render_eval_list(_eval_records(answer.root())));
}

}  // namespace kiv
