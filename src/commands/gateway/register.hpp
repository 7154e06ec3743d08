#pragma once
// The commands of this family, as the command tree binds them: `gateway`
// (alias `proxy`), which prints what local tools need to reach the platform's
// external gateway, and `access-key` (alias `ak`), which manages the keys
// those tools present there.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct ProxyOptions {
  std::string action;  // setup, env, provider or mcp
  std::optional<std::string> name;  // the Provider, for provider and mcp
  std::optional<std::string> key;   // --key: an existing AccessKey instead of a fresh one
};
void cmd_proxy(const ProxyOptions& o, Deps& deps);
void register_proxy(Cmd& root, CommandTable& commands, const std::function<void(const ProxyOptions&)>& handler);

struct AccessKeyOptions {
  std::optional<std::string> action;  // nothing when none was typed
  std::string name;                   // the key of show, revoke, rotate and delete
  std::optional<std::string> ns;

  // create
  std::string key_name;  // --name
  std::string description;
  std::string expires;
  std::vector<std::string> providers;
  std::vector<std::string> model_providers;
  long max_requests_per_day = 0;
  long max_tokens_per_day = 0;
  std::vector<std::string> allowed_cidrs;
  std::vector<std::string> allowed_http_methods;
  std::vector<std::string> allowed_http_paths;
  std::vector<std::string> denied_http_paths;
  std::vector<std::string> allowed_mcp_tools;
  std::vector<std::string> denied_mcp_tools;
  std::vector<std::string> allowed_models;

  // list filters
  std::optional<std::string> provider_filter;
  std::optional<std::string> model_provider_filter;

  std::optional<std::string> output;  // show -o: json, yaml or name
};
void cmd_access_key(const AccessKeyOptions& o, Deps& deps);
void register_access_key(Cmd& root, CommandTable& commands,
                         const std::function<void(const AccessKeyOptions&)>& handler);

// Every command of the family, bound to the process's deps: gateway, access-key.
void register_gateway(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
