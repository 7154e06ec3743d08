/*
 * Produces the shell exports, the setup page and the MCP snippet that point local tools at the
 * gateway, and the name and body of a freshly minted AccessKey. Callers first derive the base
 * address and, for env and setup, the wrapped login token, then pass both to a renderer as plain
 * text. Values placed in export lines go through shell_word, so a shell reads each one back as a
 * single word.
 */
#include "commands/gateway/proxy_views.hpp"

#include "client/request.hpp"
#include "client/url.hpp"
#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// Characters that no POSIX shell treats specially inside a word.
bool shell_plain(unsigned char c) {
  // The ranges are spelled out, so the answer does not depend on the locale. Bytes from 0x80 up
  // match none of them, and a value with non-ASCII text is therefore quoted.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-';
}

// A provider that does not mention external access counts as closed.
bool external(Json mp) { return bool_or(mp["externalAccess"], "enabled", false); }

// The external model providers, in the platform's order.
std::string model_provider_table(Json providers) {
  Table t({{"NAME", 24}, {"PROVIDER", 14}, {.header = "MODELS", .pad = false, .pad_header = false, .free_text = true}});
  for (const Json mp : providers) {
    if (!external(mp)) continue;
    std::string models;
    for (const Json m : list(mp, "allowedModels")) {
      if (!models.empty()) models += ", ";
      models += safe_text(text_of(m));
    }
    // An empty or absent allowedModels is shown as a dim "all" instead of an empty cell.
    if (list(mp, "allowedModels").empty()) models = styled(DIM, "all");
    t.add({Cell(safe_text(str(mp, "name")), WHITE), safe_text(str(mp, "provider")), models});
  }
  return t.render(COLOURED_TABLE, 60);
}

}  // namespace

// The renderers append their own route to this: /v1, /provider/{name} or /mcp/{name}/sse.
std::string _proxy_base_url(const Context& ctx) { return std::string(base_url(ctx)) + "/ext"; }

// The platform's prefix is removed if present, and a token without it is used whole. What remains,
// say T, ends up as "kivtok-T-AA" behind the Anthropic prefix. The view is a copy, so shortening
// it leaves the caller's token as it was.
std::string _wrap_token_as_anthropic(std::string_view token) {
  if (starts_with(token, PLATFORM_TOKEN_PREFIX)) token.remove_prefix(PLATFORM_TOKEN_PREFIX.size());
  return std::string(ANTHROPIC_KEY_PREFIX) + "kivtok-" + std::string(token) + "-AA";
}

std::string shell_word(std::string_view value) {
  // An empty value is not plain: it must come out as '' or the shell would see no word at all.
  bool plain = !value.empty();
  for (unsigned char c : value) plain = plain && shell_plain(c);
  if (plain) return std::string(value);
  std::string q = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, the quote is
      // written in double quotes, and single quoting is opened again: it's becomes 'it'"'"'s'.
      q += "'\"'\"'";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

// `now` is in Unix seconds: provider "search" at 1700000000 gives auto-search-1700000000.
std::string minted_key_name(std::string_view provider, std::int64_t now) {
  return "auto-" + std::string(provider) + "-" + std::to_string(now);
}

JsonValue minted_key_body(std::string_view key_name, std::string_view ns, std::string_view provider,
                          std::string_view kind) {
  JsonValue body = JsonValue::object();
  body["name"] = std::string(key_name);
  body["namespace"] = std::string(ns);
  // The key is bound through `providers` for both kinds; `kind` only changes the wording of the
  // description.
  body["providers"] = JsonValue::array({std::string(provider)});
  body["description"] = "Auto-minted by kiv gateway " + std::string(kind) + " " + std::string(provider);
  return body;
}

// Holds nothing but the two export lines, without colour, because the setup page has the user run
// this output through eval.
std::string render_env(std::string_view base, std::string_view wrapped) {
  return "export ANTHROPIC_BASE_URL=" + shell_word(std::string(base) + "/v1") + "\n" +
         "export ANTHROPIC_API_KEY=" + shell_word(wrapped) + "\n";
}

std::string render_setup(std::string_view logo, const std::optional<Json>& providers, std::string_view base,
                         std::string_view wrapped) {
  std::string s(logo);
  s += "\n";
  s += "  " + styled(BOLD, "Kiv Gateway Setup") + "\n\n";
  s += "  Route your Claude Code / LLM requests through the Kiv Gateway\n";
  s += "  for managed API keys, budget enforcement, and audit logging.\n\n";

  // An unset optional means the listing failed or was not an array, which is kept apart from a
  // list that arrived empty.
  if (!providers) {
    s += "  " + styled(YELLOW, "Could not fetch model providers (server may not support this endpoint yet).") + "\n\n";
  } else if (providers->empty()) {
    s += "  " + styled(DIM, "No model providers configured yet.") + "\n\n";
  } else {
    // Checked before the table is built, as the table skips providers without external access and
    // could end up with a header and no rows.
    bool any = false;
    for (const Json mp : *providers) any = any || external(mp);
    if (any) {
      s += "  " + heading("Available Providers") + "\n\n";
      s += model_provider_table(*providers);
      s += "\n";
    } else {
      s += "  " + styled(YELLOW, "No model providers have external access enabled.") + "\n";
      s += "  Ask your admin to set " + styled(BOLD, "externalAccess.enabled: true") + " on a ModelProvider.\n\n";
    }
  }

  s += "  " + heading("Configuration") + "\n\n";
  s += "  Add these to your shell profile (" + styled(DIM, "~/.zshrc") + " or " + styled(DIM, "~/.bashrc") + "):\n\n";
  // Quoting comes before styling: the other way round, shell_word would take the colour codes for
  // part of the value and quote them too.
  s += "    " + styled(GREEN, "export") + " ANTHROPIC_BASE_URL=" + styled(BOLD, shell_word(std::string(base) + "/v1")) +
       "\n";
  s += "    " + styled(GREEN, "export") + " ANTHROPIC_API_KEY=" + styled(BOLD, shell_word(wrapped)) + "\n\n";
  s += "  Then reload your shell:\n\n";
  s += "    " + styled(DIM, "source ~/.zshrc") + "\n\n";
  s += "  Or apply for the current session only:\n\n";
  s += "    " + styled(DIM, "eval $(kiv gateway env)") + "\n\n";
  s += "  " + styled(DIM, "Your LLM traffic will be routed through the Kiv Gateway at " + safe_text(base)) + "\n";
  s += "  " + styled(DIM, "API keys are managed server-side — your token controls access and budget.") + "\n\n";
  return s;
}

std::string render_provider_exports(std::string_view base, std::string_view provider, std::string_view token) {
  // The explanations start with "#", so a shell that reads the whole output ignores them and runs
  // only the exports.
  std::string s = "# Exports for Provider '" + safe_text(provider) + "' via the Kiv Gateway.\n";
  s += "# The token below is an AccessKey bound to this Provider only.\n";
  s += "export KIV_PROVIDER_URL=" + shell_word(std::string(base) + "/provider/" + encode_segment(provider)) + "\n";
  s += "export KIV_PROVIDER_TOKEN=" + shell_word(safe_text(token)) + "\n";
  return s;
}

std::string render_mcp_snippet(std::string_view base, std::string_view provider, std::string_view token) {
  // Built from the inside out, each object being moved into its parent: the server goes under the
  // provider's name, and that map goes under mcpServers.
  JsonValue server = JsonValue::object();
  server["url"] = std::string(base) + "/mcp/" + encode_segment(provider) + "/sse";
  server["headers"] = JsonValue{{"Authorization", "Bearer " + std::string(token)}};
  JsonValue servers = JsonValue::object();
  servers[std::string(provider)] = std::move(server);
  JsonValue snippet = JsonValue::object();
  snippet["mcpServers"] = std::move(servers);
  return "// .mcp.json snippet for " + safe_text(provider) + "\n" + json_output(snippet) + "\n";
}

}  // namespace kiv
