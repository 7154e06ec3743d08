/*
 * Handles two separate stores behind one `config` command, and registers the admin command tree.
 * The actions set, get and list work on the local config, while set-env, unset-env and list-env
 * call the platform's /config/env. Local writes go through lock, load, change and save, and must
 * not touch the reserved keys, which share the same top-level object as the user's settings. The
 * renderers return text and leave the printing to the commands.
 */
#include "commands/connection/settings.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// Keys that kiv keeps for itself: a text stored over them would lose every
// stored token (contexts), break the format (version) or name a context
// that may not exist (currentContext).
bool reserved(const std::string& key) { return key == "version" || key == "contexts" || key == "currentContext"; }

void config_set(const ConfigOptions& o, Deps& deps) {
  // An empty value is accepted here, unlike in set-env, but config get then reports the key as
  // "Not set."
  if (!o.key || o.key->empty() || !o.value) fail_plain(deps.io, "Usage: kiv config set <key> <value>");
  const std::string& key = *o.key;
  if (reserved(key)) {
    fail(deps.io, "'" + safe_text(key) + "' is kept by kiv itself; use kiv login, logout or context to change it.");
  }
  {
    // The scope holds the lock from load to save, so the change is applied to the current
    // contents, and ends before the message is printed.
    ConfigLock lock(deps);
    JsonValue config = _load_config(deps);
    // The value is stored as text whatever it looks like: setting a key to false stores the string
    // "false", which setting_is_empty does not count as empty.
    config[key] = *o.value;  // an existing key keeps its place
    _save_config(deps, config);
  }
  deps.io.outln(tick() + " Set " + styled(BOLD, safe_text(key)) + " = " + safe_text(*o.value));
}

void config_get(const ConfigOptions& o, Deps& deps) {
  const JsonValue config = _load_config(deps);
  const std::string key = o.key.value_or("");
  if (key == "contexts") {
    // The contexts hold the bearer tokens: they are never printed.
    fail(deps.io, "the contexts hold the stored tokens and are not shown; use: kiv context list");
  }
  // An empty key goes straight to end(), so `config get` without a key prints "Not set." rather
  // than a usage message.
  const auto it = key.empty() ? config.end() : config.find(key);
  if (it == config.end() || setting_is_empty(*it)) {
    deps.io.outln("Not set.");
    return;
  }
  deps.io.outln(safe_block(render_setting(*it)));
}

// The body is an object with the variable as its single member, so one call sends one variable.
// Both parts must be non-empty; removing a variable is the job of unset-env.
void config_set_env(const ConfigOptions& o, Deps& deps) {
  const std::string key = o.key.value_or(""), value = o.value.value_or("");
  if (key.empty() || value.empty()) fail_plain(deps.io, "Usage: kiv config set-env <KEY> <VALUE>");
  JsonValue body = JsonValue::object();
  body[key] = value;
  api_call(deps, "PUT", "/config/env", {.json_body = &body});
  deps.io.outln(tick() + " " + styled(BOLD, safe_text(key)) + " = " + safe_text(value) +
                "  (injected into all new agent pods)");
}

void config_unset_env(const ConfigOptions& o, Deps& deps) {
  const std::string key = o.key.value_or("");
  if (key.empty()) fail_plain(deps.io, "Usage: kiv config unset-env <KEY>");
  // The key goes in as a path element through name() rather than being joined to the path by hand.
  api_call(deps, "DELETE", ApiPath("/config/env").name(key));
  deps.io.outln(tick() + " Removed " + styled(BOLD, safe_text(key)));
}

void config_list_env(Deps& deps) {
  const JsonDoc answer = api_call(deps, "GET", "/config/env");
  deps.io.out(render_env(answer.root()));
}

}  // namespace

// Strings are returned without JSON quotes; other kinds are shown in JSON form, which goes through
// a converted document because json_display reads that type.
std::string render_setting(const JsonValue& value) {
  if (value.is_string()) return value.get<std::string>();
  return json_display(to_doc(value).root());
}

// Null, false, 0, "", [] and {} all count as empty, so config get prints "Not set." for a key that
// exists with one of these values. A key that holds the text "0" is not empty.
bool setting_is_empty(const JsonValue& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_object() || value.is_array()) return value.empty();
  return false;
}

std::string render_settings(const JsonValue& config) {
  std::string out;
  for (auto it = config.begin(); it != config.end(); ++it) {
    // The contexts hold the stored tokens and must stay out of this listing. `currentContext` is
    // not skipped, so the active context's name does appear.
    if (it.key() == "contexts" || it.key() == "version") continue;
    out += "  " + safe_text(it.key()) + " = " + safe_text(render_setting(it.value())) + "\n";
  }
  return out;
}

std::string render_env(Json answer) {
  const Json env = answer["env"];
  std::vector<std::pair<std::string, std::string>> vars;
  for (auto m : env.items()) vars.emplace_back(std::string(m.key), text_of(m.value));
  if (vars.empty()) return styled(DIM, "No user env vars set. Use: kiv config set-env KEY VALUE") + "\n";
  // Sorting by name gives the same listing whatever order the platform sends; the stable sort
  // keeps entries with equal names in the order they arrived.
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = styled(BOLD, "User env vars") + " " + styled(DIM, "(injected into all new agent pods)") + "\n";
  for (const auto& [name, value] : vars) {
    out += "  " + styled(WHITE, safe_text(name)) + " = " + safe_text(value) + "\n";
  }
  return out;
}

void cmd_config(const ConfigOptions& o, Deps& deps) {
  if (o.action == "set") return config_set(o, deps);
  if (o.action == "get") return config_get(o, deps);
  if (o.action == "list") {
    deps.io.out(render_settings(_load_config(deps)));
    return;
  }
  if (o.action == "set-env") return config_set_env(o, deps);
  if (o.action == "unset-env") return config_unset_env(o, deps);
  // list-env is what remains after the branches above, which relies on the parser's list of
  // choices. An action added there without a branch here would list the variables.
  config_list_env(deps);
}

void register_config(Cmd& root, CommandTable& commands, const std::function<void(const ConfigOptions&)>& handler) {
  add_command<ConfigOptions>(
      root, commands, {"config"}, "Manage CLI configuration",
      [](Cmd& cmd, ConfigOptions& o) {
        cmd.add("action", o.action)
            .required()
            .choices({"set", "get", "list", "set-env", "unset-env", "list-env"});
        cmd.add("key", o.key, "Setting or variable name");
        cmd.add("value", o.value, "Value to store");
        cmd.examples(R"(
      Examples:
        kiv config set-env GIT_AUTHOR_NAME "Ada Lovelace"      # given to every new agent pod
        kiv config set-env GIT_AUTHOR_EMAIL ada@example.com
        kiv config list-env
        kiv config unset-env GIT_AUTHOR_EMAIL
  )");
      },
      handler);
}

void register_admin(Cmd& root, CommandTable& commands, const std::function<void(const AdminOptions&)>& handler) {
  add_command<AdminOptions>(
      root, commands, {"admin"}, "Admin operations (requires admin token)",
      [](Cmd& admin, AdminOptions& o) {
        // The nested actions record their words in `admin_command` and `token_action`, which
        // cmd_admin and then _cmd_admin_token dispatch on. The words here must match the ones
        // compared there. The inner lambdas capture `o` by reference so that they all fill the
        // same options record.
        admin.action({"token"}, "Manage access tokens", o.admin_command, [&o](Cmd& token) {
          token.action({"create"}, "Create an access token", o.token_action, [&o](Cmd& create) {
            create.add("-n,--namespace", o.ns, "Namespace the token grants ('*' for all)").required();
            create.add("-d,--description", o.description, "Free label");
            create.add("--expires", o.expires, "Expiry time, RFC 3339 (2026-07-17T00:00:00Z)");
            create.examples(R"(
      Examples:
        kiv admin token create -n team-a -d "Team A CI"            # a token for one namespace
        kiv admin token create -n '*' -d "Admin token"             # an admin token: all namespaces
        kiv admin token create -n team-b --expires 2026-07-17T00:00:00Z
  )");
          });
          token.action({"list"}, "List access tokens", o.token_action, [](Cmd&) {});
          token.action({"revoke"}, "Revoke a token", o.token_action,
                       [&o](Cmd& revoke) { revoke.add("token_name", o.token_name, "Token name").required(); });
        });
      },
      handler);
}

}  // namespace kiv
