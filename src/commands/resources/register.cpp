/*
 * Declares the command line of `get` and attaches the four resource commands to the root.
 * register_get ties each argument to a field of a GetOptions and passes the handler on to
 * add_command. register_resources supplies that handler, and those of the other three commands, by
 * binding each cmd_ function to the deps.
 */
#include "commands/resources/register.hpp"
#include "commands/resources/write.hpp"
#include "commands/resources/get.hpp"

#include "commands/resources/output.hpp"

namespace kiv {

void register_get(Cmd& root, CommandTable& commands, const std::function<void(const GetOptions&)>& handler) {
  add_command<GetOptions>(
      root, commands, {"get"}, "List or describe a resource",
      [](Cmd& get, GetOptions& o) {
        get.add("TYPE", o.type, "agents|sessions|model-providers|providers|secrets|skills|metrics|events|models (advanced)");
        get.add("NAME", o.name, "Name for detailed view");
        get.add("-n,--namespace", o.ns, "Namespace");
        // --type alone has a fixed set of choices here; the TYPE words above are help text, so a
        // new kind must be added there by hand.
        get.add("--type", o.agent_type_filter, "Filter agents by type (task or service)").choices({"task", "service"});
        get.add("--agent,--agent-def", o.agent_def, "Filter task agents by their referenced Agent");
        get.add("--phase", o.phase, "Filter sessions by phase");
        get.add("--event-type", o.event_type, "Filter events by type");
        add_output_option(get, o.output);
        // A raw string keeps its line ends and indentation, so reindenting these lines changes the
        // text passed on.
        get.examples(R"(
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
      },
      handler);
}

void register_resources(Cmd& root, CommandTable& commands, Deps& deps) {
  register_create(root, commands, bind_deps(deps, cmd_create));
  register_apply(root, commands, bind_deps(deps, cmd_apply));
  register_get(root, commands, bind_deps(deps, cmd_get));
  register_delete(root, commands, bind_deps(deps, cmd_delete));
}

}  // namespace kiv
