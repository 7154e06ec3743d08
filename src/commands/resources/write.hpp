#pragma once
// The write side of the resources: `kiv create` (typed, or from a manifest
// with -f), `kiv apply` and `kiv delete`, as the command tree binds them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct CreateOptions {
  std::optional<std::string> type;  // TYPE, matched exactly as typed; none: manifest mode
  std::optional<std::string> name;  // NAME
  std::optional<std::string> file;  // -f/--file: only read when no TYPE is given
  std::optional<std::string> agent_def;      // --agent/--agent-def (agent, session)
  std::optional<std::string> title;          // --title (agent, session)
  std::optional<std::string> from_dir;       // --from-dir (skill)
  std::string description;                   // -d/--description (skill, memory)
  std::optional<std::string> provider;       // --provider (model-provider, provider, model)
  std::optional<std::string> api_key;        // --api-key (model-provider, model)
  std::optional<std::string> model_pattern;  // --model (model)
  long max_tokens_day = 0;                   // --max-tokens-day; 0 counts as not given
  long max_tokens_request = 0;               // --max-tokens-request; 0 counts as not given
  std::vector<std::string> from_literal;     // --from-literal KEY=VALUE, repeatable (secret)
  std::optional<std::string> secret_token;   // --secret-token (provider)
  std::vector<std::string> repos;            // --repos, repeatable (provider)
  std::optional<std::string> endpoint;       // --endpoint (model-provider)
  std::optional<std::string> allowed_models; // --allowed-models, comma-separated
  std::optional<std::string> denied_models;  // --denied-models, comma-separated
  std::optional<std::string> size;           // --size (memory)
  long retention_days = 0;                   // --retention-days (memory); 0 counts as not given
  std::optional<std::string> ns;             // -n/--namespace
};
void cmd_create(const CreateOptions& o, Deps& deps);
void register_create(Cmd& root, CommandTable& commands, const std::function<void(const CreateOptions&)>& handler);

// Secrets, Providers and ModelBindings: `resource` is the TYPE word
// ("secret", "provider" or "service", "model").
void cmd_add(const CreateOptions& args, const std::string& resource, Deps& deps);

struct ApplyOptions {
  std::string file;                 // -f/--file; "-" reads standard input
  std::optional<std::string> name;  // --name: replaces the first name in the manifest
};
void cmd_apply(const ApplyOptions& o, Deps& deps);
void register_apply(Cmd& root, CommandTable& commands, const std::function<void(const ApplyOptions&)>& handler);

struct DeleteOptions {
  std::string type;  // a type word, any case; any other word names an agent
  std::string name;
  std::optional<std::string> ns;  // -n/--namespace
};
void cmd_delete(const DeleteOptions& o, Deps& deps);
void register_delete(Cmd& root, CommandTable& commands, const std::function<void(const DeleteOptions&)>& handler);

}  // namespace kiv
