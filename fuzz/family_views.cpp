// The views of the observability, gateway and memory commands fed an
// arbitrary answer: the first piece of the input is the answer's JSON, the
// second the name the user typed (made printable first, as in views.cpp).
// Whatever the answer holds, each view's text is safe to write to a terminal.
#include <optional>

#include "commands/nouns/memory/memory_views.hpp"
#include "commands/gateway/access_key_views.hpp"
#include "commands/gateway/proxy_views.hpp"
#include "commands/observability/anomalies_view.hpp"
#include "commands/observability/audit_view.hpp"
#include "commands/observability/eval_view.hpp"
#include "commands/observability/scaling_view.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

using namespace kiv;

namespace {

void render_all(Json answer, std::string_view name) {
  const auto safe = [](const std::string& text) { fuzz::check_terminal_safe(text); };
  safe(render_anomaly_list(answer));
  safe(render_anomaly(answer));
  safe(render_recipients(answer, false, name));
  safe(render_recipients(answer, true, name));
  safe(render_audit_entries(answer));
  safe(render_audit_broken(answer));
  safe(render_eval_list(answer));
  safe(render_eval(answer, name));
  safe(render_eval_triggered(name, answer));
  safe(render_eval_outcome(answer));
  safe(render_scaling(answer, name));
  safe(render_inline(answer));
  safe(render_created(name, answer));
  safe(render_rotated(name, answer));
  safe(render_access_key_list(answer));
  safe(render_access_key(answer, name));
  safe(render_setup("", std::optional<Json>(answer), "https://kiv.example/gateway", "token"));
  safe(render_memory_entries(answer, name));
  safe(render_memory_versions(answer, name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::pieces(fuzz::as_text(data, size), 2);
  JsonDoc doc;
  doc.parse(p[0]);  // text that is not JSON reads as null
  const Json root = doc.root();
  const std::string name = safe_text(p[1]);
  render_all(root, name);
  std::size_t n = 0;
  for (const Json e : root) {
    if (++n > 8) break;
    render_all(e, name);
  }
  for (const auto& m : root.items()) {
    if (++n > 16) break;
    render_all(m.value, name);
  }
  return 0;
}
