#include "commands/resources/register.hpp"

#include <memory>

#include "commands/resources/get.hpp"

namespace kiv {

void register_get(CLI::App& app, CommandTable& commands) {
  auto args = std::make_shared<GetOptions>();
  CLI::App* get = add_command(app, commands, "get", "List or describe a resource", [args] { cmd_get(*args); });
  get->add_option("TYPE", args->type,
                  "agents|sessions|model-providers|providers|secrets|skills|metrics|events|models (advanced)");
  get->add_option("NAME", args->name, "Name for detailed view");
  get->add_option("-n,--namespace", args->ns, "Namespace");
  get->add_option("--type", args->agent_type_filter, "Filter agents by type (task or service)")
      ->check(CLI::IsMember({"task", "service"}));
  get->add_option("--agent,--agent-def", args->agent_def, "Filter task agents by their referenced Agent");
  get->add_option("--phase", args->phase, "Filter sessions by phase");
  get->add_option("--event-type", args->event_type, "Filter events by type");
  add_examples(get, R"(
      Examples:
        kiv get agents                        # list agents
        kiv get agent digest                  # one agent in detail
        kiv get sessions --phase Running      # sessions that are still running
        kiv get model-providers               # LLM subscriptions (preferred)
        kiv get providers                     # external services
        kiv get secrets                       # secrets and the keys they hold

      Advanced:
        kiv get models                        # ModelBindings (per-model form)
  )");
}

}  // namespace kiv
