#include "commands/conversations/register.hpp"

#include <memory>

#include "commands/conversations/run.hpp"

namespace kiv {

void register_run(CLI::App& app, CommandTable& commands) {
  auto o = std::make_shared<RunOptions>();
  CLI::App* sub =
      add_command(app, commands, "run", "Run a task agent referencing an Agent", [o] { cmd_run(*o); });
  sub->add_option("name", o->name, "Task name")->required();
  sub->add_option("--agent,--agent-def", o->agent, "Agent to start a session of")->required();
  sub->add_option("--task", o->task, "Task prompt — sent to the agent as its first message");
  sub->add_option("-n,--namespace", o->ns, "Namespace");
  add_examples(sub, R"(
      Examples:
        kiv run nightly --agent digest --task "run the morning brief"
        kiv run triage-42 --agent support-triage --task "Summarise ticket #42 and propose a fix"
        kiv run api-docs --agent docs-writer --task "Update the API reference from openapi.yaml"
  )");
}

}  // namespace kiv
