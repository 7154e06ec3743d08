// kiv admin token: platform access tokens. The client does not check that
// the active token is an admin's: the platform refuses the calls otherwise.
#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/connection/settings.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// How a sub-command or action that was not given shows in the messages.
std::string given(const std::optional<std::string>& word) { return word ? safe_text(*word) : "(none)"; }

// Builds the request from the options and prints the answer at once, since the new token is part
// of that answer and is not kept anywhere here. An empty namespace stops the command before a
// request is sent.
void token_create(const AdminOptions& o, Deps& deps) {
  if (o.ns.empty()) {
    fail_plain(deps.io, "Error: --namespace is required.");
  }
  JsonValue body = JsonValue::object();
  body["targetNamespace"] = o.ns;
  // Description and expiry are left out of the body when absent or empty, so the platform sees no
  // such member rather than an empty string.
  if (o.description && !o.description->empty()) body["description"] = *o.description;
  if (o.expires && !o.expires->empty()) body["expiresAt"] = *o.expires;
  const JsonDoc answer = api_call(deps, "POST", "/admin/tokens", {.json_body = &body});
  deps.io.out(render_token_created(answer.root(), o.ns));
}

// The shape is checked here because the renderer takes an empty value to mean that there are no
// tokens.
void token_list(Deps& deps) {
  const JsonDoc answer = api_call(deps, "GET", "/admin/tokens");
  if (!answer.root().is_array()) fail(deps.io, "the platform's answer to GET /admin/tokens is not a list");
  deps.io.out(render_token_list(answer.root()));
}

void token_revoke(const AdminOptions& o, Deps& deps) {
  // Without a name the path below would not point at a single token, so this check has to come
  // before the DELETE.
  if (o.token_name.empty()) {
    fail_plain(deps.io, "Error: token name is required.");
  }
  api_call(deps, "DELETE", ApiPath("/admin/tokens").name(o.token_name));
  deps.io.outln(tick() + " Token " + styled(BOLD, safe_text(o.token_name)) + " revoked.");
}

void _cmd_admin_token(const AdminOptions& o, Deps& deps) {
  // A missing action becomes "", which matches no branch and ends in the message below, where it
  // shows as "(none)".
  const std::string action = o.token_action.value_or("");
  if (action == "create") return token_create(o, deps);
  if (action == "list") return token_list(deps);
  if (action == "revoke") return token_revoke(o, deps);
  fail_plain(deps.io, "Unknown token action: " + given(o.token_action) + ". Use: create, list, revoke");
}

}  // namespace

// The heading repeats the namespace that was asked for, while the Namespace line shows the one in
// the platform's answer. The description line is dropped when empty.
std::string render_token_created(Json answer, const std::string& requested_ns) {
  std::string out = "\n" + tick() + " Token created for namespace " + styled(BOLD, safe_text(requested_ns)) + "\n\n";
  out += "  Name:      " + safe_text(str(answer, "name")) + "\n";
  out += "  Namespace: " + safe_text(str(answer, "targetNamespace")) + "\n";
  if (const std::string desc = str(answer, "description"); !desc.empty()) out += "  Desc:      " + safe_text(desc) + "\n";
  out += section_title("Token (save this " + std::string(EM_DASH) + " shown only once):");
  out += "    " + styled(BOLD, safe_text(str(answer, "token"))) + "\n\n";
  return out;
}

std::string render_token_list(Json tokens) {
  if (tokens.empty()) return "No tokens.\n";
  Table table({{"NAME", 32}, {"NAMESPACE", 18}, {.header = "DESCRIPTION", .width = 28, .free_text = true}, {"REVOKED", 8}, {"LAST USED", 20},
               Column{.header = "AGE", .pad = false}});
  for (Json t : tokens) {
    // Sixteen characters keep a timestamp down to the minute: 2026-07-17T09:30:00Z shows as
    // 2026-07-17T09:30. An empty value shows as "never".
    const std::string last_used = str(t, "lastUsed");
    table.add({
        Cell(safe_text(str(t, "name")), WHITE),
        Cell(safe_text(str(t, "targetNamespace"))),
        Cell(safe_text(str(t, "description"))),
        bool_or(t, "revoked", false) ? Cell("yes", RED) : Cell("no", GRAY),
        last_used.empty() ? Cell("never", GRAY) : Cell(safe_text(cp_cut(last_used, 16))),
        Cell(safe_text(str(t, "age"))),
    });
  }
  return section_title("Access Tokens") + table.render(COLOURED_TABLE, 110) + "\n";
}

// Only "token" is known at this level; the create, list or revoke word is resolved one step
// further down.
void cmd_admin(const AdminOptions& o, Deps& deps) {
  if (o.admin_command.value_or("") != "token") {
    fail_plain(deps.io, "Unknown admin command: " + given(o.admin_command));
  }
  _cmd_admin_token(o, deps);
}

}  // namespace kiv
