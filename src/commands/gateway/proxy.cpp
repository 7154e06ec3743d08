// `kiv gateway` (alias `proxy`): what local tools need to go through the
// platform's external gateway. env and setup hand out the login token dressed
// as an Anthropic key; provider and mcp mint a fresh AccessKey bound to one
// Provider and print its token once, since the platform never shows it again.
#include <chrono>
#include <optional>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/banner.hpp"
#include "commands/gateway/access_key_views.hpp"
#include "commands/gateway/proxy_views.hpp"
#include "commands/gateway/register.hpp"
#include "util/diagnostic.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

[[noreturn]] void missing_name(Deps& deps, std::string_view what, std::string_view action) {
  cross_line(deps.io, "Missing " + std::string(what) + " name. Usage: kiv gateway " + std::string(action) +
                         " <name> [--key <ak>]");
  throw ExitRequest{2};
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The token for one Provider: an existing key's cannot be fetched again, so
// `--key` ends here; otherwise a new AccessKey bound to that Provider alone.
std::string _resolve_or_mint_access_key(const ProxyOptions& o, Deps& deps, const Context& ctx,
                                        const std::string& provider, const std::string& kind) {
  if (o.key) {
    const std::string key = safe_text(*o.key);
    deps.io.errln(styled(YELLOW, "ℹ") + "  `--key " + key +
                  "` given; reusing existing AccessKey. If you don't have the plaintext, run `kiv access-key rotate " +
                  key + "`.");
    fail_plain(deps.io, "plaintext token not retrievable; use rotate to mint fresh.");
  }
  const std::string name = minted_key_name(provider, unix_now());
  deps.io.errln(styled(DIM, "Minting AccessKey '" + safe_text(name) + "' bound to " + kind + "/" +
                               safe_text(provider) + "..."));
  const JsonValue body = minted_key_body(name, ctx.ns, provider, kind);
  const JsonDoc answer =
      api_call(deps, "POST", ApiPath("/access-keys"), ApiArgs{.raw_body = request_text(body), .ctx = ctx});
  return str(answer.root(), "rawKey");
}

void setup(Deps& deps, const Context& ctx) {
  std::optional<JsonDoc> listing;
  try {
    listing = api_call(deps, "GET", ApiPath("/model-providers"), ApiArgs{.ctx = ctx});
  } catch (const ExitRequest&) {
    // Its error line is out; the page still shows how to configure the shell.
  }
  std::optional<Json> providers;
  if (listing && listing->root().is_array()) providers = listing->root();
  deps.io.out(render_setup(kiv_logo(), providers, _proxy_base_url(ctx), _wrap_token_as_anthropic(ctx.token)));
}

}  // namespace

void cmd_proxy(const ProxyOptions& o, Deps& deps) {
  const bool for_provider = o.action == "provider" || o.action == "mcp";
  if (for_provider) {
    if (!o.name || o.name->empty()) missing_name(deps, o.action == "mcp" ? "MCP provider" : "provider", o.action);
    // The name becomes a segment of the printed URLs: one that would leave
    // it is refused like any name on its way into a request.
    check_name(*o.name);
  }
  const Context ctx = _get_context(deps, true);
  if (o.action == "env") {
    deps.io.out(render_env(_proxy_base_url(ctx), _wrap_token_as_anthropic(ctx.token)));
  } else if (o.action == "setup") {
    setup(deps, ctx);
  } else if (for_provider) {
    const std::string token = _resolve_or_mint_access_key(o, deps, ctx, *o.name, o.action);
    const std::string base = _proxy_base_url(ctx);
    deps.io.out(o.action == "mcp" ? render_mcp_snippet(base, *o.name, token)
                                  : render_provider_exports(base, *o.name, token));
  }
}

}  // namespace kiv
