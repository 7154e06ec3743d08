#pragma once
// What every command family needs to put itself into the command tree: the
// table from command name (every alias its own key) to handler, and help
// epilogs printed exactly as written.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace kiv {

using Handler = std::function<void()>;
using CommandTable = std::map<std::string, Handler, std::less<>>;

struct Examples {
  std::shared_ptr<CLI::FormatterBase> formatter;  // prints the epilog verbatim
  std::string epilog;                             // common indentation removed, trimmed
};

Examples _examples(std::string_view text);

// Registers the Examples block with a sub-command.
void add_examples(CLI::App* sub, std::string_view text);

// Adds a sub-command and makes every name in `names` (the first is the
// command, the rest aliases) a key of the command table.
CLI::App* add_command(CLI::App& app, CommandTable& commands, std::string_view name,
                      std::string_view help, Handler handler,
                      std::initializer_list<std::string_view> aliases = {});

}  // namespace kiv
