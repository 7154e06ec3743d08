// The options, help texts and Examples blocks of create, apply and delete.
#include "commands/resources/write.hpp"

namespace kiv {

void register_create(Cmd& root, CommandTable& commands, const std::function<void(const CreateOptions&)>& handler) {
  add_command<CreateOptions>(
      root, commands, {"create"}, "Create a resource (type name [flags] or -f file.yaml)",
      [](Cmd& c, CreateOptions& o) {
        c.add("TYPE", o.type, "skill|model-provider|secret|provider|model (advanced) — omit for -f mode");
        c.add("NAME", o.name, "Resource name");
        c.add("-f,--file", o.file, "YAML manifest to create from (when no TYPE is given)");
        c.add("--agent,--agent-def", o.agent_def, "Agent to start a session of (agent, session)");
        c.add("--title", o.title, "Session title: the task sent to the agent (agent, session)");
        c.add("--from-dir", o.from_dir, "Directory holding the skill's files (skill)");
        c.add("-d,--description", o.description, "Description (skill, memory)");
        c.add("--provider", o.provider,
              "Vendor or service: anthropic, openai, gemini, openrouter; github, gitlab, telegram, slack, discord");
        c.add("--api-key", o.api_key, "API key (model-provider, model); default: the vendor's environment variable");
        c.add("--model", o.model_pattern, "Model name when it differs from NAME (model)");
        c.add("--max-tokens-day", o.max_tokens_day, "Daily token budget (model-provider, model)");
        c.add("--max-tokens-request", o.max_tokens_request, "Token limit per request (model)");
        c.add("--from-literal", o.from_literal, "KEY=VALUE entry of the secret; repeatable (secret)");
        c.add("--secret-token", o.secret_token, "Token of the external service (provider)");
        c.add("--repos", o.repos, "Repository the provider may reach, e.g. org/repo; repeatable (provider)");
        c.add("--endpoint", o.endpoint, "Custom API endpoint (model-provider)");
        c.add("--allowed-models", o.allowed_models, "Comma-separated models agents may use (model-provider)");
        c.add("--denied-models", o.denied_models, "Comma-separated models agents may not use (model-provider)");
        c.add("--size", o.size, "Memory PVC size (e.g. 1Gi). Used with 'kiv create memory'.");
        c.add("--retention-days", o.retention_days, "Memory version retention in days (default 30).");
        c.add("-n,--namespace", o.ns, "Namespace");
        c.examples(R"(
      Examples:
        kiv create model-provider anthropic --provider anthropic --api-key sk-ant-...
        kiv create model-provider gemini --provider gemini       # key taken from GEMINI_API_KEY
        kiv create secret gh-token --from-literal token=ghp_...
        kiv create -f github-provider.yaml                       # a Provider from YAML
        kiv create skill code-review --from-dir ./skills/code-review -d "Review checklist"
        kiv create -f agent.yaml                                 # an Agent, with a fresh instance name

      Advanced:
        kiv create model claude-sonnet-4-6 --provider anthropic
        # makes a ModelBinding: for custom endpoints, per-model budgets or vLLM only;
        # kiv create model-provider is the usual way
  )");
      },
      handler);
}

void register_apply(Cmd& root, CommandTable& commands, const std::function<void(const ApplyOptions&)>& handler) {
  add_command<ApplyOptions>(
      root, commands, {"apply"}, "Create or update a resource from YAML",
      [](Cmd& c, ApplyOptions& o) {
        c.add("-f,--file", o.file, "YAML manifest file ('-' for standard input)").required();
        c.add("--name", o.name, "Use this name instead of the first metadata.name in the manifest");
        c.examples(R"(
      Examples:
        kiv apply -f agent.yaml
        for f in manifests/*.yaml; do kiv apply -f "$f"; done   # every *.yaml in the directory
        kiv apply -f agent.yaml --name digest-staging
  )");
      },
      handler);
}

void register_delete(Cmd& root, CommandTable& commands, const std::function<void(const DeleteOptions&)>& handler) {
  add_command<DeleteOptions>(
      root, commands, {"delete"}, "Delete a resource",
      [](Cmd& c, DeleteOptions& o) {
        c.add("TYPE", o.type, "agent|session|model-provider|provider|secret|skill|memory|model (advanced)").required();
        c.add("NAME", o.name, "Resource name").required();
        c.add("-n,--namespace", o.ns, "Namespace");
        c.examples(R"(
      Examples:
        kiv delete agent digest
        kiv delete model-provider anthropic
        kiv delete provider team-github
        kiv delete secret gh-token
        kiv delete skill code-review

      Advanced:
        kiv delete model claude-sonnet-4-6           # a ModelBinding
  )");
      },
      handler);
}

}  // namespace kiv
