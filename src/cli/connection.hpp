/*
 * Declares the option records that the parser fills for login, logout and context, the commands
 * that act on them, and the functions that attach them to the parser.
 */
#pragma once
#include <optional>
#include <string>

#include "util/cli_support.hpp"
#include "util/json.hpp"

namespace kiv {

struct LoginOptions {
  std::string url;
  // Unset or empty: login prompts for it.
  std::optional<std::string> token;
  std::optional<std::string> context;
};

struct LogoutOptions {
  // Unset or empty: the current context.
  std::optional<std::string> context;
};

struct ContextOptions {
  std::string action;  // list, use, delete
  // Needed by `use` and `delete`, ignored by `list`.
  std::optional<std::string> name;
};

void cmd_login(const LoginOptions& o);
void cmd_logout(const LogoutOptions& o);
void cmd_context(const ContextOptions& o);

std::string render_context_list(const Json& config);

void register_login(CLI::App& app, CommandTable& commands);
void register_logout(CLI::App& app, CommandTable& commands);
void register_context(CLI::App& app, CommandTable& commands);

}  // namespace kiv
