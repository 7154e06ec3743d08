/*
 * Implements the login, logout and context commands, which all work on one JSON document: an
 * object of named contexts plus the name of the current one. A command loads the whole document,
 * changes it in memory and saves it whole; a listing, an unknown name or a missing name returns or
 * throws before the save. Login puts a whoami call in front, which checks the token and supplies
 * the namespace to store. The register functions connect each command to the argument parser.
 */
#include "cli/connection.hpp"

#include <memory>

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/prompt.hpp"
#include "util/io.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

const char* const kTick = "\xE2\x9C\x93";  // ✓

std::string tick() { return std::string(GREEN) + kTick + RESET; }

// Returns a reference into `config`, so edits made through it are part of what is saved later. A
// missing or non-object value is first replaced by an empty object, which lets callers index and
// erase without checking the shape.
Json& contexts_of(Json& config) {
  if (!config.contains("contexts") || !config["contexts"].is_object()) config["contexts"] = Json::object();
  return config["contexts"];
}

// The first remaining context in the file's order, or null.
Json first_context(const Json& contexts) {
  // The empty case comes first because begin() of an empty object has no key to read. The null is
  // stored as currentContext, and the is_string() checks elsewhere then take it as no active
  // context.
  return contexts.empty() ? Json(nullptr) : Json(contexts.begin().key());
}

bool is_context(const Json& config, const std::string& name) {
  const Json& c = member(config, "contexts");
  return c.is_object() && c.contains(name);
}

}  // namespace

void cmd_login(const LoginOptions& o) {
  const std::string url = normalise_url(o.url);
  // An empty --token counts as not given, so both cases lead to the prompt.
  std::string token = o.token.value_or("");
  if (token.empty()) {
    auto entered = read_hidden("Enter Kiv token: ");
    if (!entered) {
      outln();
      outln("Aborted.");
      throw ExitRequest{1};
    }
    token = *entered;
  }
  // The token is checked against the platform before anything is stored.
  const Json who = api_call("GET", "/auth/whoami", {.ctx = Context{url, token, ""}});
  // get<std::string>() throws on a value of another type, so both members are checked before they
  // are read. The description is only displayed and is not required.
  if (!who.is_object() || !member(who, "namespace").is_string() || !member(who, "tokenName").is_string()) {
    fail("the platform's answer to /auth/whoami lacks namespace or tokenName; nothing was stored");
  }
  const std::string ns = who["namespace"].get<std::string>();
  const std::string token_name = who["tokenName"].get<std::string>();
  const std::string description = str(who, "description");

  Json config = _load_config();
  Json& contexts = contexts_of(config);
  // An empty --context counts as missing too; the name is then derived from the address and the
  // namespace the platform reported.
  const std::string name = o.context.value_or("").empty() ? _url_to_context_name(url, ns) : *o.context;
  Json record = Json::object();
  record["url"] = url;
  record["token"] = token;
  record["namespace"] = ns;
  // Replaces a context of the same name whole, so a second login under that name leaves no field
  // of the old record behind.
  contexts[name] = record;
  config["currentContext"] = name;
  config["version"] = 1;
  _save_config(config);

  outln();
  outln(tick() + " Logged in to " + BOLD + url + RESET);
  outln("  Token:     " + safe_text(token_name) + "  " + DIM + safe_text(description) + RESET);
  outln("  Namespace: " + (ns == "*" ? std::string("all namespaces (admin)") : safe_text(ns)));
  outln(std::string("  Context:   ") + BOLD + name + RESET);
  outln();
}

void cmd_logout(const LogoutOptions& o) {
  Json config = _load_config();
  const Json& cur = member(config, "currentContext");
  std::string target = o.context.value_or("");
  if (target.empty() && cur.is_string()) target = cur.get<std::string>();
  // A current name that is no longer stored counts as not logged in, as does an unknown --context.
  // Nothing is saved and the command still ends normally.
  if (target.empty() || !is_context(config, target)) {
    outln("Not logged in.");
    return;
  }
  Json& contexts = contexts_of(config);
  contexts.erase(target);
  // The current name moves only when its own context was removed. With contexts a and b and a
  // current, logging out of a makes b current; logging out of b as well leaves null.
  if (cur.is_string() && cur.get<std::string>() == target) config["currentContext"] = first_context(contexts);
  _save_config(config);
  outln(tick() + " Logged out from context '" + target + "'");
  const Json& now = member(config, "currentContext");
  if (now.is_string() && is_context(config, now.get<std::string>())) {
    outln(std::string("  Active context is now: ") + BOLD + now.get<std::string>() + RESET);
  }
}

std::string render_context_list(const Json& config) {
  const Json& contexts = member(config, "contexts");
  if (!contexts.is_object() || contexts.empty()) {
    return "No contexts configured. Run: kiv login <url> --token <token>\n";
  }
  const Json& cur = member(config, "currentContext");
  std::string s = std::string("\n  ") + AMBER + BOLD + "Contexts" + RESET + "\n\n";
  for (auto it = contexts.begin(); it != contexts.end(); ++it) {
    const bool active = cur.is_string() && cur.get<std::string>() == it.key();
    const std::string ns = str(it.value(), "namespace");
    s += "  ";
    s += active ? std::string(GREEN) + "*" + RESET : std::string(" ");
    s += " ";
    // The padding is applied to the bare name and the style codes go around it, so the codes do
    // not count towards the 20 columns.
    s += std::string(BOLD) + ljust(it.key(), 20) + RESET;
    s += " " + ljust(str(it.value(), "url"), 40) + " ";
    s += std::string(DIM) + (ns == "*" ? "admin (*)" : ns) + RESET + "\n";
  }
  s += "\n";
  return s;
}

void cmd_context(const ContextOptions& o) {
  Json config = _load_config();
  // Listing needs no name, so it is answered before the checks that `use` and `delete` share.
  if (o.action == "list") {
    out(render_context_list(config));
    return;
  }
  const std::string name = o.name.value_or("");
  if (name.empty()) {
    errln("Usage: kiv context " + o.action + " <name>");
    throw ExitRequest{1};
  }
  if (!is_context(config, name)) {
    errln(std::string(RED) + "Error: context '" + name + "' not found." + RESET);
    throw ExitRequest{1};
  }
  Json& contexts = contexts_of(config);
  // The parser admits only list, use and delete, so whatever gets past this branch is a delete.
  if (o.action == "use") {
    config["currentContext"] = name;
    _save_config(config);
    outln(tick() + " Switched to context '" + BOLD + name + RESET + "' (namespace: " + str(contexts[name], "namespace") +
          ")");
    return;
  }
  // delete
  const Json& cur = member(config, "currentContext");
  // Settled before the erase and before currentContext is rewritten, as the comparison needs the
  // old value.
  const bool was_active = cur.is_string() && cur.get<std::string>() == name;
  contexts.erase(name);
  if (was_active) {
    config["currentContext"] = first_context(contexts);
    if (config["currentContext"].is_string()) {
      outln(std::string(AMBER) + "Note:" + RESET + " Active context removed; switched to '" + BOLD +
            config["currentContext"].get<std::string>() + RESET + "'");
    } else {
      outln(std::string(AMBER) + "Note:" + RESET + " Active context removed; no contexts remaining");
    }
  }
  _save_config(config);
  outln(tick() + " Deleted context '" + BOLD + name + RESET + "'");
}

void register_login(CLI::App& app, CommandTable& commands) {
  // The parser writes into the fields of this object after this function has returned. The
  // callback holds a shared pointer to it, which keeps it alive until the command runs; a local
  // object would leave the options bound to dead memory.
  auto o = std::make_shared<LoginOptions>();
  CLI::App* sub = add_command(app, commands, "login", "Connect to a Kiv platform", [o] { cmd_login(*o); });
  sub->add_option("url", o->url)->required();
  sub->add_option("--token", o->token);
  sub->add_option("--context", o->context);
  add_examples(sub, R"(
      Examples:
        kiv login https://api.kiv.dev --token kiv_4f2a9c0e7b1d
        kiv login https://api.kiv.dev                          # prompts for the token
        kiv login https://api.kiv.dev --context prod           # save under a named context
  )");
}

void register_logout(CLI::App& app, CommandTable& commands) {
  auto o = std::make_shared<LogoutOptions>();
  CLI::App* sub = add_command(app, commands, "logout", "Remove stored credentials", [o] { cmd_logout(*o); });
  sub->add_option("--context", o->context);
}

void register_context(CLI::App& app, CommandTable& commands) {
  auto o = std::make_shared<ContextOptions>();
  CLI::App* sub = add_command(app, commands, "context", "Manage contexts", [o] { cmd_context(*o); });
  // cmd_context relies on this check: it treats every action other than list and use as a delete.
  sub->add_option("action", o->action)->required()->check(CLI::IsMember({"list", "use", "delete"}));
  sub->add_option("name", o->name);
}

}  // namespace kiv
