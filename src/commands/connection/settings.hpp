#pragma once
// kiv config (local settings in ~/.kiv/config.json, and the environment the
// platform gives every new agent) and kiv admin token (platform access
// tokens).
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/cli_support.hpp"
#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {

struct ConfigOptions {
  std::string action;  // set, get, list, set-env, unset-env, list-env
  std::optional<std::string> key;
  std::optional<std::string> value;
};
void cmd_config(const ConfigOptions& o, Deps& deps);
void register_config(Cmd& root, CommandTable& commands, const std::function<void(const ConfigOptions&)>& handler);

struct AdminOptions {
  std::optional<std::string> admin_command;  // "token", or nothing when none was given
  std::optional<std::string> token_action;   // create, list, revoke
  std::string ns;                            // create: the token's namespace
  std::optional<std::string> description;
  std::optional<std::string> expires;
  std::string token_name;  // revoke
};
void cmd_admin(const AdminOptions& o, Deps& deps);
void register_admin(Cmd& root, CommandTable& commands, const std::function<void(const AdminOptions&)>& handler);

// ── Renderers ────────────────────────────────────────────────────────────

// A stored setting as `config get` and `config list` show it: text as it
// is, any other value in its one-line JSON form.
std::string render_setting(const JsonValue& value);
// Whether `config get` shows "Not set." for it: absent, null, false, zero,
// empty text, empty list or object.
bool setting_is_empty(const JsonValue& value);
// `config list`: every top-level key but the contexts and the format number.
std::string render_settings(const JsonValue& config);

// `config list-env` from the answer of GET /config/env.
std::string render_env(Json answer);

// `admin token create`: the summary and the raw token, shown once.
std::string render_token_created(Json answer, const std::string& requested_ns);
// `admin token list`.
std::string render_token_list(Json tokens);

}  // namespace kiv
