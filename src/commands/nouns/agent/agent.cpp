#include "commands/nouns/agent/agent.hpp"

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/optional_call.hpp"
#include "commands/nouns/agent/agent_views.hpp"
#include "util/json.hpp"

namespace kiv {

void cmd_list(const AgentListOptions& o, Deps& deps) {
  // The table is laid out as the list arrives: the records are never held
  // together. An answer that is not a list shows no agents.
  AgentList list(o.ns, o.type_filter);
  const Context ctx = _get_context(deps, true);
  api_call_list(deps, "GET", ApiPath("/agents").ns(o.ns), [&](Json a) { list.add(a); }, ApiArgs{.ctx = ctx});
  std::string out;
  list.write(ctx.ns, out, [&](std::string& block) {
    deps.io.out(block);
    block.clear();
  });
  deps.io.out(out);
}

bool _agent_of_type(Json agent, const std::optional<std::string>& type_filter) {
  return !type_filter || text_of(agent["type"], "service") == *type_filter;
}

void _agent_usage(const std::string& name, const std::optional<std::string>& ns, Deps& deps) {
  deps.io.flush();  // the fields are on the screen while the usage call waits
  const JsonDoc usage = get_optional(deps, ApiPath("/agents").name(name).lit("/usage").ns(ns));
  deps.io.out(render_agent_usage(usage.root()));
  deps.io.outln();
}

}  // namespace kiv
