#pragma once
// An Agent as `kiv get agents` and `kiv describe agent NAME` show it: the
// table laid out as the list arrives, the --type filter and the usage call
// that ends the detail. The views themselves are in agent_views.hpp; a new
// agent is a session of it (commands/nouns/session).
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/json.hpp"

namespace kiv {

// The options of the agent table.
struct AgentListOptions {
  std::optional<std::string> ns;           // -n/--namespace
  std::optional<std::string> type_filter;  // --type: "task" or "service"
};
// The agent table.
void cmd_list(const AgentListOptions& o, Deps& deps);

// Whether an agent is of the type --type asks for (a service when it has
// none); every agent without --type.
bool _agent_of_type(Json agent, const std::optional<std::string>& type_filter);

// The usage sections that end the agent detail.
void _agent_usage(const std::string& name, const std::optional<std::string>& ns, Deps& deps);

}  // namespace kiv
