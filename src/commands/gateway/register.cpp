#include "commands/gateway/register.hpp"

#include <string_view>

#include "commands/common/output.hpp"

namespace kiv {

void register_proxy(Cmd& root, CommandTable& commands, const std::function<void(const ProxyOptions&)>& handler) {
  add_command<ProxyOptions>(
      root, commands, {"gateway", "proxy"}, "Configure the Kiv Gateway for local tools (LLM, MCP, Provider)",
      [](Cmd& sub, ProxyOptions& o) {
        sub.add("ACTION", o.action, "setup | env | provider <name> | mcp <name>")
            .required()
            .choices({"setup", "env", "provider", "mcp"});
        sub.add("NAME", o.name, "Provider/MCP name (for 'provider' and 'mcp' actions)");
        sub.add("--key", o.key, "Use an existing AccessKey by name (otherwise one is auto-minted)");
        sub.examples(R"(
      Examples:
        kiv gateway setup                 # external-enabled model providers and the shell setup
        eval $(kiv gateway env)           # route Claude Code through the gateway in this shell
        kiv gateway provider github       # exports for an HTTP/Cloud Provider (mints an AccessKey)
        kiv gateway mcp notion            # .mcp.json snippet for an MCP Provider (mints an AccessKey)
  )");
      },
      handler);
}

namespace {

void namespace_option(Cmd& c, AccessKeyOptions& o, const char* help = "Namespace") { c.add("-n,--namespace", o.ns, help); }

void declare_access_key(Cmd& sub, AccessKeyOptions& o) {
  sub.action({"create"}, "Create an AccessKey; its raw key is printed once", o.action, [&o](Cmd& c) {
    c.add("--name", o.key_name, "AccessKey resource name").required();
    namespace_option(c, o, "Namespace (defaults to the context's namespace)");
    c.add("-d,--description", o.description, "Human label");
    c.add("--expires", o.expires, "RFC3339 expiry (e.g. 2026-07-01T00:00:00Z)");
    c.add("--provider", o.providers, "Provider name (repeatable; comma-separated accepted)");
    c.add("--model-provider", o.model_providers, "ModelProvider name (repeatable; comma-separated accepted)");
    c.add("--max-requests-per-day", o.max_requests_per_day, "Daily request limit (0: none)");
    c.add("--max-tokens-per-day", o.max_tokens_per_day, "Daily token limit (0: none)");
    c.add("--allowed-cidr", o.allowed_cidrs, "Client address range allowed to use the key (repeatable)");
    c.add("--allowed-http-method", o.allowed_http_methods, "HTTP method allowed on Providers (repeatable)");
    c.add("--allowed-http-path", o.allowed_http_paths, "HTTP path allowed on Providers (repeatable)");
    c.add("--denied-http-path", o.denied_http_paths, "HTTP path denied on Providers (repeatable)");
    c.add("--allowed-mcp-tool", o.allowed_mcp_tools, "MCP tool allowed (repeatable)");
    c.add("--denied-mcp-tool", o.denied_mcp_tools, "MCP tool denied (repeatable)");
    c.add("--allowed-model", o.allowed_models, "Model allowed through the LLM gateway (repeatable)");
  });
  sub.action({"list"}, "List AccessKeys", o.action, [&o](Cmd& c) {
    c.add("--provider", o.provider_filter, "Filter to keys binding this Provider");
    c.add("--model-provider", o.model_provider_filter, "Filter to keys binding this ModelProvider");
    namespace_option(c, o);
  });
  const struct {
    const char* action;
    const char* help;
  } by_name[] = {
      {"show", "Show an AccessKey's bindings + restrictions"},
      {"revoke", "Revoke (permanently disable) an AccessKey"},
      {"rotate", "Rotate an AccessKey — mints a new token, invalidates the old"},
      {"delete", "Delete an AccessKey resource"},
  };
  for (const auto& a : by_name) {
    sub.action({a.action}, a.help, o.action, [&o, &a](Cmd& c) {
      c.add("name", o.name, "AccessKey name").required();
      namespace_option(c, o);
      if (std::string_view(a.action) == "show") add_output_option(c, o.output);
    });
  }
  sub.examples(R"(
      Examples:
        kiv access-key create --name ci-bot \
            --provider github --provider notion \
            --model-provider anthropic \
            --allowed-cidr 10.0.0.0/8 \
            --allowed-http-method GET \
            --allowed-mcp-tool search \
            --allowed-model claude-sonnet-4-5
        kiv access-key list
        kiv access-key show ci-bot
        kiv access-key revoke ci-bot
        kiv access-key rotate ci-bot
        kiv access-key delete ci-bot
  )");
}

}  // namespace

void register_access_key(Cmd& root, CommandTable& commands,
                         const std::function<void(const AccessKeyOptions&)>& handler) {
  add_command<AccessKeyOptions>(root, commands, {"access-key", "ak"},
                                "Create and manage AccessKeys for the external Provider + LLM gateway",
                                declare_access_key, handler);
}

void register_gateway(Cmd& root, CommandTable& commands, Deps& deps) {
  register_proxy(root, commands, bind_deps(deps, cmd_proxy));
  register_access_key(root, commands, bind_deps(deps, cmd_access_key));
}

}  // namespace kiv
