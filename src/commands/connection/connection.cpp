/*
 * Keeps the named connections in the config: login adds or replaces one, logout and delete remove
 * one, and use selects one. The commands that write follow the same path: take the lock, load the
 * config, change it in memory and save it. The config holds a `contexts` object, keyed by name,
 * and `currentContext`, which names the active entry or is null. Whoever removes the active entry
 * must also repoint `currentContext`, and does so with the first one remaining.
 */
#include "commands/connection/connection.hpp"

#include <memory>

#include "client/api.hpp"
#include "client/config.hpp"
#include "util/diagnostic.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

// Returns a reference into `config`, so changes made through it are saved with `config`. A missing
// or malformed member is replaced by an empty object, so use this on a config that may be
// modified; is_context does the read-only check.
JsonValue& contexts_of(JsonValue& config) {
  if (!config.contains("contexts") || !config["contexts"].is_object()) config["contexts"] = JsonValue::object();
  return config["contexts"];
}

// The first remaining context in the file's order, or null.
JsonValue first_context(const JsonValue& contexts) {
  // The null written when no context is left is read back by current() as "no active context",
  // because it is not a string.
  return contexts.empty() ? JsonValue(nullptr) : JsonValue(contexts.begin().key());
}

bool is_context(const JsonValue& config, const std::string& name) {
  const auto c = config.find("contexts");
  return c != config.end() && c->is_object() && c->contains(name);
}

// The active context's name, or nothing.
std::optional<std::string> current(const JsonValue& config) {
  const auto c = config.find("currentContext");
  if (c == config.end() || !c->is_string()) return std::nullopt;
  return c->get<std::string>();
}

// Expects an object; callers test is_object() first, as a hand-edited context may hold something
// else. A missing or non-text namespace gives "".
std::string stored_namespace(const JsonValue& record) {
  const auto n = record.find("namespace");
  return n != record.end() && n->is_string() ? n->get<std::string>() : std::string();
}

}  // namespace

// Works in three stages: get a token, have the platform confirm it, then store the connection and
// make it active. A failure in the first two leaves the config as it was.
void cmd_login(const LoginOptions& o, Deps& deps) {
  const std::string url = normalise_url(o.url);
  std::string token = o.token.value_or("");
  // An empty --token is treated like an absent one and leads to the prompt. When no line can be
  // read, the command ends with exit code 1.
  if (token.empty()) {
    auto entered = deps.io.read_line("Enter Kiv token: ", true);
    if (!entered) {
      deps.io.outln();
      deps.io.outln("Aborted.");
      throw ExitRequest{1};
    }
    token = *entered;
  }
  // The token is checked against the platform before anything is stored.
  const JsonDoc answer = api_call(deps, "GET", "/auth/whoami", {.ctx = Context{url, token, ""}});
  const Json who = answer.root();
  // Both members are needed further on: the namespace is stored and may shape the context name,
  // and the token name is shown to the user.
  if (!who["namespace"].is_string() || !who["tokenName"].is_string()) {
    fail(deps.io, "the platform's answer to /auth/whoami lacks namespace or tokenName; nothing was stored");
  }
  const std::string ns(who["namespace"].as_string());
  const std::string token_name(who["tokenName"].as_string());
  const std::string description = str(who, "description");

  std::string name;
  {
    // The lock is taken after the prompt and the network call, so it is not held while waiting for
    // either, and the closing brace releases it before the summary is printed. Loading inside the
    // lock means the change is applied to the current contents of the config.
    ConfigLock lock(deps);
    JsonValue config = _load_config(deps);
    JsonValue& contexts = contexts_of(config);
    // An empty --context counts as not given, and the name is then derived from the URL and
    // namespace.
    name = o.context.value_or("").empty() ? _url_to_context_name(url, ns) : *o.context;
    JsonValue record = JsonValue::object();
    record["url"] = url;
    record["token"] = token;
    record["namespace"] = ns;
    // The whole record is replaced, so logging in again under the same name swaps the token, URL
    // and namespace together and leaves the other contexts alone.
    contexts[name] = record;
    config["currentContext"] = name;
    config["version"] = 1;
    _save_config(deps, config);
  }

  Io& io = deps.io;
  io.outln();
  io.outln(tick() + " Logged in to " + styled(BOLD, safe_text(url)));
  io.outln("  Token:     " + safe_text(token_name) + "  " + styled(DIM, safe_text(description)));
  io.outln("  Namespace: " + (ns == "*" ? std::string("all namespaces (admin)") : safe_text(ns)));
  io.outln("  Context:   " + styled(BOLD, safe_text(name)));
  io.outln();
}

// Removes the named context, or the active one when no name is given. If nothing matches, it
// returns without saving and without an error exit.
void cmd_logout(const LogoutOptions& o, Deps& deps) {
  ConfigLock lock(deps);
  JsonValue config = _load_config(deps);
  const auto cur = current(config);
  std::string target = o.context.value_or("");
  if (target.empty() && cur) target = *cur;
  if (target.empty() || !is_context(config, target)) {
    deps.io.outln("Not logged in.");
    return;
  }
  JsonValue& contexts = contexts_of(config);
  contexts.erase(target);
  // Removing an inactive context leaves the active one alone. With a, b and c stored and b active,
  // logging out of b makes a active.
  if (cur && *cur == target) config["currentContext"] = first_context(contexts);
  _save_config(deps, config);
  deps.io.outln(tick() + " Logged out from context '" + safe_text(target) + "'");
  // `currentContext` may be null or name an entry that does not exist, so the line is printed only
  // when it names a stored context.
  if (const auto now = current(config); now && is_context(config, *now)) {
    deps.io.outln("  Active context is now: " + styled(BOLD, safe_text(*now)));
  }
}

std::string render_context_list(const JsonValue& config) {
  const auto contexts = config.find("contexts");
  if (contexts == config.end() || !contexts->is_object() || contexts->empty()) {
    return "No contexts configured. Run: kiv login <url>\n";
  }
  const auto cur = current(config);
  std::string s = section_title("Contexts");
  for (auto it = contexts->begin(); it != contexts->end(); ++it) {
    const bool active = cur && *cur == it.key();
    const std::string ns = it->is_object() ? stored_namespace(*it) : std::string();
    // For an entry that is not an object, `url` is set to end(), so the test below shows an empty
    // URL instead of looking up a member in a non-object.
    const auto url = it->is_object() ? it->find("url") : it->end();
    s += "  ";
    s += active ? styled(GREEN, "*") : std::string(" ");
    s += " ";
    // Padding comes before styling, so that the escape codes do not count towards the 20 columns.
    s += styled(BOLD, ljust(safe_text(it.key()), 20));
    s += " " + ljust(safe_text(url != it->end() && url->is_string() ? url->get<std::string>() : ""), 40) + " ";
    s += styled(DIM, ns == "*" ? "admin (*)" : safe_text(ns)) + "\n";
  }
  s += "\n";
  return s;
}

// Listing only reads, so it is handled before the lock. "use" and "delete" share the checks that a
// name was given and is stored; past the "use" branch, whatever remains is a delete.
void cmd_context(const ContextOptions& o, Deps& deps) {
  if (o.action == "list") {
    deps.io.out(render_context_list(_load_config(deps)));
    return;
  }
  ConfigLock lock(deps);
  JsonValue config = _load_config(deps);
  const std::string name = o.name.value_or("");
  if (name.empty()) {
    fail_plain(deps.io, "Usage: kiv context " + o.action + " <name>");
  }
  if (!is_context(config, name)) {
    fail(deps.io, "context '" + safe_text(name) + "' not found.");
  }
  JsonValue& contexts = contexts_of(config);
  if (o.action == "use") {
    config["currentContext"] = name;
    _save_config(deps, config);
    const std::string ns = contexts[name].is_object() ? stored_namespace(contexts[name]) : std::string();
    deps.io.outln(tick() + " Switched to context '" + styled(BOLD, safe_text(name)) + "' (namespace: " + safe_text(ns) +
                  ")");
    return;
  }
  // delete
  const auto cur = current(config);
  // Must be worked out before `currentContext` is overwritten below.
  const bool was_active = cur && *cur == name;
  contexts.erase(name);
  if (was_active) {
    config["currentContext"] = first_context(contexts);
    if (const auto now = current(config)) {
      deps.io.outln(styled(AMBER, "Note:") + " Active context removed; switched to '" + styled(BOLD, safe_text(*now)) +
                    "'");
    } else {
      deps.io.outln(styled(AMBER, "Note:") + " Active context removed; no contexts remaining");
    }
  }
  _save_config(deps, config);
  deps.io.outln(tick() + " Deleted context '" + styled(BOLD, safe_text(name)) + "'");
}

void register_login(Cmd& root, CommandTable& commands, const std::function<void(const LoginOptions&)>& handler) {
  add_command<LoginOptions>(
      root, commands, {"login"}, "Connect to a Kiv platform",
      [](Cmd& sub, LoginOptions& o) {
        sub.add("url", o.url).required();
        sub.add("--token", o.token);
        sub.add("--context", o.context);
        sub.examples(R"(
      Examples:
        kiv login https://api.kiv.dev                          # prompts for the token, or reads it from stdin
        kiv login https://api.kiv.dev --context prod           # save under a named context
        kiv login https://api.kiv.dev --token kiv_4f2a9c0e7b1d # scripts only: argv is visible in ps
  )");
      },
      handler);
}

void register_logout(Cmd& root, CommandTable& commands, const std::function<void(const LogoutOptions&)>& handler) {
  add_command<LogoutOptions>(
      root, commands, {"logout"}, "Remove stored credentials",
      [](Cmd& sub, LogoutOptions& o) { sub.add("--context", o.context); }, handler);
}

void register_context(Cmd& root, CommandTable& commands, const std::function<void(const ContextOptions&)>& handler) {
  add_command<ContextOptions>(
      root, commands, {"context"}, "Manage contexts",
      [](Cmd& sub, ContextOptions& o) {
        // cmd_context reaches its delete code by elimination, so a word added here needs its own
        // branch there or it would delete the named context.
        sub.add("action", o.action).required().choices({"list", "use", "delete"});
        sub.add("name", o.name);
      },
      handler);
}

}  // namespace kiv
