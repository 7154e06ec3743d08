#include "commands/observability/scaling.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/observability/scaling_view.hpp"
#include "util/interrupt.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {
constexpr std::chrono::seconds SCALING_REFRESH{5};
}  // namespace

void cmd_scaling(const ScalingOptions& o, Deps& deps) { cmd_scaling(o, deps, real_pacing()); }

void cmd_scaling(const ScalingOptions& o, Deps& deps, const Pacing& pacing) {
  const std::string path = ApiPath("/agents").name(o.name).lit("/scaling");
  if (!o.watch) {
    const JsonDoc answer = api_call(deps, "GET", path);
    deps.io.out(render_scaling(answer.root(), o.name));
    return;
  }
  // Watching ends only by Ctrl-C (quietly, 130) or by a failed fetch (1).
  InterruptScope scope;
  try {
    do {
      const JsonDoc answer = api_call(deps, "GET", path);
      // Cleared only once fresh data is at hand: the screen never stays
      // blank while a request is pending.
      deps.io.out(CLEAR);
      deps.io.out(render_scaling(answer.root(), o.name));
      deps.io.flush();
    } while (pacing.sleep(SCALING_REFRESH));
  } catch (const Interrupted&) {
    // Ctrl-C during a fetch: the same quiet ending.
  }
  deps.io.outln();
  throw ExitRequest{130};
}

}  // namespace kiv
