/*
 * Declares the option records that the parser fills, the commands that act on them, and the
 * functions that tie the two together in the command tree. Each register function takes a handler
 * with the options as its one argument, so `Deps` has to be bound beforehand.
 */
#pragma once
// login, logout and context: the stored connections of ~/.kiv/config.json.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/cli_support.hpp"
#include "util/json_value.hpp"

namespace kiv {

struct LoginOptions {
  std::string url;
  // Absent or empty makes login ask for the token.
  std::optional<std::string> token;
  // Absent or empty lets login derive the name from the URL and namespace.
  std::optional<std::string> context;
};

struct LogoutOptions {
  // Absent or empty means the active context.
  std::optional<std::string> context;
};

struct ContextOptions {
  std::string action;  // list, use, delete
  // Needed by use and delete; list ignores it.
  std::optional<std::string> name;
};

void cmd_login(const LoginOptions& o, Deps& deps);
void cmd_logout(const LogoutOptions& o, Deps& deps);
void cmd_context(const ContextOptions& o, Deps& deps);

std::string render_context_list(const JsonValue& config);

void register_login(Cmd& root, CommandTable& commands, const std::function<void(const LoginOptions&)>& handler);
void register_logout(Cmd& root, CommandTable& commands, const std::function<void(const LogoutOptions&)>& handler);
void register_context(Cmd& root, CommandTable& commands, const std::function<void(const ContextOptions&)>& handler);

}  // namespace kiv
