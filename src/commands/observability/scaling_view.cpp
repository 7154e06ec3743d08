/*
 * Turns one agent's autoscaling status into terminal text. When the status does not say that
 * autoscaling is enabled, the result is a short hint and the rest is skipped. Otherwise labelled
 * lines are appended in screen order, then an entry per metric, then a dimmed line of timings.
 * Record values are printed by way of _safe or _text, which also supply the fallback for an absent
 * or null member.
 */
#include "commands/observability/scaling_view.hpp"

#include "commands/observability/render_support.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// One more than "Autoscaling:", the longest label at 12 characters, so a space remains before the
// value.
constexpr std::size_t LABEL_WIDTH = 13;

// Padded first and styled after, so the style codes do not count towards the width.
std::string label(std::string_view text) { return styled(BOLD, ljust(text, LABEL_WIDTH)); }

// Green while scaling up, yellow while scaling down, white when steady or
// when either count is unknown.
const char* replicas_colour(Json current, Json desired) {
  if (!current.is_number() || !desired.is_number()) return WHITE;
  if (desired.as_double() > current.as_double()) return GREEN;
  if (desired.as_double() < current.as_double()) return YELLOW;
  return WHITE;
}

std::string metric_lines(Json m) {
  const std::string type = _text(m, "type", "?");
  const std::string target = _text(m, "targetValuePerReplica", "?");
  // The spaces after the type fill 13 characters (9 + 4 here, 4 + 9 for http), so the targets line
  // up.
  if (type == "tokenRate") return "  " + styled(WHITE, type) + "    target " + target + " tok/min per replica\n";
  if (type == "http") {
    std::string where = _text(m, "url", "?");
    const std::string json_path = _text(m, "jsonPath");
    if (!json_path.empty()) where += "  jsonPath: " + json_path;
    return "  " + styled(WHITE, type) + "         target " + target + " per replica\n" + std::string(LABEL_WIDTH, ' ') +
           styled(DIM, where) + "\n";
  }
  return "  " + styled(WHITE, type) + "  target " + target + " per replica\n";
}

}  // namespace

std::string render_scaling(Json status, std::string_view name) {
  if (!bool_or(status, "autoscalingEnabled", false)) {
    return styled(YELLOW, "Autoscaling not enabled") + " for agent '" + safe_text(name) + "'.\n" + "  Add " +
           styled(WHITE, "spec.autoscaling") + " to your Agent to enable it.\n";
  }
  const Json current = status["currentReplicas"], desired = status["desiredReplicas"];
  std::string o;
  o += label("Agent:") + safe_text(name) + "\n";
  o += label("Autoscaling:") + styled(GREEN, "enabled") + "\n";
  o += label("Replicas:") +
       styled(replicas_colour(current, desired),
               _safe(current, EM_DASH) + " current / " + _safe(desired, EM_DASH) + " desired") +
       "  " +
       styled(DIM, "[min: " + _text(status, "minReplicas", "1") + ", max: " + _text(status, "maxReplicas", "?") + "]") +
       "\n";
  const std::string last = _text(status, "lastScaleTime");
  // A dash sent in place of a time is treated like no time at all.
  if (!last.empty() && last != EM_DASH) o += label("Last scale:") + styled(DIM, last) + "\n";
  const Json metrics = list(status, "metrics");
  if (!metrics.empty()) {
    o += styled(BOLD, "Metrics:") + "\n";
    for (const Json m : metrics) o += metric_lines(m);
  }
  // Timings absent from the status print as 30, 60 and 300.
  o += styled(DIM, "  poll interval: " + _text(status, "pollIntervalSeconds", "30") +
                        "s  scale-up cooldown: " + _text(status, "scaleUpCooldownSeconds", "60") +
                        "s  scale-down cooldown: " + _text(status, "scaleDownCooldownSeconds", "300") + "s") +
       "\n";
  return o;
}

}  // namespace kiv
