// `kiv access-key` (alias `ak`): create, list, show, revoke, rotate and
// delete AccessKeys. The platform hands out a key's token only in the answers
// to create and rotate; those two print it once and keep it nowhere.
#include <optional>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/common/output.hpp"
#include "commands/gateway/access_key_views.hpp"
#include "commands/gateway/register.hpp"
#include "util/diagnostic.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// The type word of `-o name` lines, in the form of the kinds `kiv get` names
// ("model-provider").
constexpr std::string_view ACCESS_KEY_TYPE = "access-key";

void create(const AccessKeyOptions& o, Deps& deps) {
  // Without -n the key lands in the context's own namespace, so the context
  // is read first: an unconfigured client stops here, before any other check.
  std::optional<Context> ctx;
  std::string ns;
  if (o.ns) {
    ns = *o.ns;
  } else {
    ctx = _get_context(deps, true);
    ns = ctx->ns;
  }
  const JsonValue body = access_key_body(o, ns);
  if (!binds_anything(body)) {
    cross_line(deps.io, "At least one of --provider or --model-provider is required.");
    throw ExitRequest{2};
  }
  if (!ctx) ctx = _get_context(deps, true);  // before the progress line: a missing login says only that
  deps.io.out(render_creating(o.key_name));
  deps.io.flush();  // the progress line stays visible while the platform works
  const JsonDoc answer =
      api_call(deps, "POST", ApiPath("/access-keys"), ApiArgs{.raw_body = request_text(body), .ctx = ctx});
  deps.io.out(render_created(o.key_name, answer.root()));
}

void list_keys(const AccessKeyOptions& o, Deps& deps) {
  ApiPath path("/access-keys");
  path.query("provider", o.provider_filter).query("model_provider", o.model_provider_filter).ns(o.ns);
  const JsonDoc answer = api_call(deps, "GET", path);
  const Json keys = answer.root();
  if (!keys.is_array() && !keys.empty() && !keys.is_null()) {
    fail(deps.io, "the platform's answer to GET /access-keys is not a list of AccessKeys");
  }
  deps.io.out(render_access_key_list(keys));
}

void show(const AccessKeyOptions& o, Deps& deps) {
  const JsonDoc answer = api_call(deps, "GET", ApiPath("/access-keys").name(o.name).ns(o.ns));
  deps.io.out(o.output ? render_record(answer.root(), *o.output, ACCESS_KEY_TYPE)
                       : render_access_key(answer.root(), o.name));
}

void rotate(const AccessKeyOptions& o, Deps& deps) {
  const JsonDoc answer = api_call(deps, "POST", ApiPath("/access-keys").name(o.name).lit("/rotate").ns(o.ns));
  deps.io.out(render_rotated(o.name, answer.root()));
}

void revoke(const AccessKeyOptions& o, Deps& deps) {
  api_call(deps, "POST", ApiPath("/access-keys").name(o.name).lit("/revoke").ns(o.ns));
  deps.io.out(render_done(o.name, "revoked"));
}

void remove(const AccessKeyOptions& o, Deps& deps) {
  api_call(deps, "DELETE", ApiPath("/access-keys").name(o.name).ns(o.ns));
  deps.io.out(render_done(o.name, "deleted"));
}

}  // namespace

void cmd_access_key(const AccessKeyOptions& o, Deps& deps) {
  const std::string action = o.action.value_or("");
  if (action == "create") return create(o, deps);
  if (action == "list") return list_keys(o, deps);
  if (action == "show") return show(o, deps);
  if (action == "revoke") return revoke(o, deps);
  if (action == "rotate") return rotate(o, deps);
  if (action == "delete") return remove(o, deps);
  // The tree refuses unknown action words, so this is `kiv access-key` alone.
  fail_plain(deps.io, "Unknown access-key command: " + (o.action ? safe_text(action) : std::string("(none)")));
}

}  // namespace kiv
