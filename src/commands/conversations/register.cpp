/*
 * Declares the conversation commands, pairing the options of `run` with the function that receives
 * them. register_conversations binds the process's deps to the real handlers, while register_run
 * accepts whatever handler it is given, so its parsing does not depend on cmd_run.
 */
#include "commands/conversations/register.hpp"

#include "commands/conversations/chat.hpp"

namespace kiv {

void register_run(Cmd& root, CommandTable& commands, const std::function<void(const RunOptions&)>& handler) {
  add_command<RunOptions>(
      root, commands, {"run"}, "Run a task agent referencing an Agent",
      [](Cmd& sub, RunOptions& o) {
        // The name and the agent must be given; the task and the namespace go into optionals of
        // RunOptions and may be left out.
        sub.add("name", o.name, "Task name").required();
        sub.add("--agent,--agent-def", o.agent, "Agent to start a session of").required();
        sub.add("--task", o.task, "Task prompt — sent to the agent as its first message");
        sub.add("-n,--namespace", o.ns, "Namespace");
        sub.examples(R"(
      Examples:
        kiv run nightly --agent digest --task "run the morning brief"
        kiv run triage-42 --agent support-triage --task "Summarise ticket #42 and propose a fix"
        kiv run api-docs --agent docs-writer --task "Update the API reference from openapi.yaml"
  )");
      },
      handler);
}

void register_conversations(Cmd& root, CommandTable& commands, Deps& deps) {
  register_run(root, commands, bind_deps(deps, cmd_run));
  register_chat(root, commands, bind_deps(deps, cmd_chat));
}

}  // namespace kiv
