/*
 * Asks the platform for an agent's audit records or for its verdict on the whole chain, then
 * prints the text that the view functions build from the answer. The verdict path returns or exits
 * before the listing options are looked at.
 */
#include "commands/observability/audit.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/observability/audit_view.hpp"
#include "util/diagnostic.hpp"
#include "util/text.hpp"

namespace kiv {

void cmd_audit(const AuditOptions& o, Deps& deps) { cmd_audit(o, deps, real_pacing()); }

void cmd_audit(const AuditOptions& o, Deps& deps, const Pacing& pacing) {
  if (o.verify) {
    // Every other option is ignored: the verdict is always for people.
    const JsonDoc answer = api_call(deps, "GET", ApiPath("/agents").name(o.name).lit("/audit/verify"));
    if (auto ok = render_audit_verified(answer.root())) {
      deps.io.out(*ok);
      return;
    }
    // A chain that is not valid is told on standard error and by status 1, and nothing goes to
    // standard output.
    deps.io.err(render_audit_broken(answer.root()));
    throw ExitRequest{1};
  }

  ApiPath path = ApiPath("/agents").name(o.name).lit("/audit").query("limit", std::to_string(o.limit));
  if (o.since && !o.since->empty()) {
    const auto since = _since_value(*o.since, pacing.wall());
    if (!since) {
      fail(deps.io, "invalid --since value '" + safe_text(*o.since) +
                     "': a value ending in 'h' must be a whole number of hours (e.g. 24h)");
    }
    path.query("since", *since);
  }
  if (o.type) path.query_percent("type", *o.type);
  const JsonDoc answer = api_call(deps, "GET", path);
  deps.io.out(o.format == "json" ? render_audit_json(answer.root()) : render_audit_entries(answer.root()));
}

}  // namespace kiv
