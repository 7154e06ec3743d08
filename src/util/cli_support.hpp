#pragma once
// What every command family needs to put itself into the command tree, with
// the argument parser behind one small interface: the families never see the
// parser's own types, so its heavy header is compiled once, and argv can be
// turned into a family's options struct in a test without running anything.
//
// A family registers a command with the names it answers to (the first is the
// command, the rest aliases), a function that declares its arguments bound to
// the fields of its options struct, and the handler that gets the struct. An
// alias is a command of its own, hidden from the help listing, so that the
// name reaching the handler is the name as typed.
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kiv {

class Env;
class Io;
struct WordSplits;

// A command that reads the words after its name itself gets them as typed
// and gives back the words the parser is still to read.
using WordSplit = std::function<std::vector<std::string>(const std::vector<std::string>& words)>;
struct CliCommand;

using Handler = std::function<void()>;
// Every name and alias of the top-level commands.
using CommandTable = std::map<std::string, Handler, std::less<>>;

// The namespace option as the commands declare it, and the variable that
// stands for it when it is not typed.
inline constexpr const char* NAMESPACE_OPTION = "-n,--namespace";
inline constexpr const char* NAMESPACE_VARIABLE = "KIV_NAMESPACE";

class Opt {
 public:
  explicit Opt(CLI::Option* o) : o_(o) {}
  Opt& required();
  // The value must be one of these (compared exactly).
  Opt& choices(std::vector<std::string> allowed);
  // Giving both is a usage error.
  Opt& excludes(const Opt& other);
  // Shown in the help after the text, as "[default]".
  Opt& default_text(std::string text);

 private:
  CLI::Option* o_;
};

class Cmd {
 public:
  // `focus`, when given, names the one top-level command whose arguments are
  // declared (see CommandLine::focus_on); nullptr declares every command.
  explicit Cmd(CLI::App* app, const std::string* focus = nullptr, WordSplits* splits = nullptr)
      : app_(app), focus_(focus), splits_(splits) {}

  // An option ("-n,--namespace") or, for a name without dashes, a positional.
  Opt add(const std::string& names, std::string& into, const std::string& help = "");
  Opt add(const std::string& names, std::optional<std::string>& into, const std::string& help = "");
  Opt add(const std::string& names, int& into, const std::string& help = "");
  Opt add(const std::string& names, std::optional<int>& into, const std::string& help = "");
  Opt add(const std::string& names, long& into, const std::string& help = "");
  Opt add(const std::string& names, double& into, const std::string& help = "");
  Opt add(const std::string& names, std::optional<double>& into, const std::string& help = "");
  // A repeatable option (every occurrence appended), or a positional that
  // takes every remaining word.
  Opt add(const std::string& names, std::vector<std::string>& into, const std::string& help = "");
  Opt flag(const std::string& names, bool& into, const std::string& help = "");

  // The help's Examples block (see _examples).
  void examples(std::string_view text);

  // A nested action. `typed` gets the action's name as typed (an alias stays
  // an alias); `declare` declares the action's own arguments and runs once
  // for the action and once for each alias.
  void action(std::initializer_list<std::string_view> names, const std::string& help, std::optional<std::string>& typed,
              const std::function<void(Cmd&)>& declare);
  // Whether an action must be given (the default: it may be left out, and the
  // handler decides what that means).
  void require_action();

  // Options of this command may also follow its action's words.
  void options_after_action();

  // A sub-command of this one; `hidden` keeps it out of the help listing.
  Cmd command(std::string_view name, const std::string& help, bool hidden = false);

  // Whether the arguments of the top-level command `name` are to be declared.
  bool declares(std::string_view name) const { return focus_ == nullptr || *focus_ == name; }

  // The words after this top-level command's name go through `split` before
  // the parser sees them: for a remainder that must stay exactly as typed
  // (options included) and for option spellings the parser has no form for.
  // What `split` gives back is parsed as usual against the declared options
  // and positionals.
  void split_words(WordSplit split);

  // Puts the sub-commands in this order (each followed by its aliases), the
  // ones not named after them as they were registered: the help listing,
  // the suggestions and the description follow it. For a listing that mixes
  // the commands of several families, each of which registers its own at
  // once. Under a CommandLine's root the order is applied when the tree is
  // shown (help, a usage error, describe), not for a command that runs.
  void order_commands(std::initializer_list<std::string_view> names);

  // Another name of the sub-command `of` (registered just before): a command
  // of its own, hidden from the help listing, that the description below
  // folds into `of`'s aliases.
  Cmd alias(std::string_view of, std::string_view name, const std::string& help);

  // What this command and everything under it accept, as declared so far.
  CliCommand describe() const;

 private:
  CLI::App* app_;
  const std::string* focus_;
  WordSplits* splits_;
};

// Registers a top-level command and puts every one of its names into the
// command table. `declare` binds the arguments to the fields of `*options`;
// the handler gets the filled struct.
template <class Options>
void add_command(Cmd& root, CommandTable& table, std::initializer_list<std::string_view> names, const std::string& help,
                 const std::function<void(Cmd&, Options&)>& declare, const std::function<void(const Options&)>& handler);

// The parser of the whole program.
class CommandLine {
 public:
  CommandLine(const std::string& description, const std::string& program);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  Cmd root();

  // Only the command that `argv` names gets its arguments declared; the
  // others are registered by name and help line alone. A process runs one
  // command, and declaring the options of all of them cost more than the
  // rest of start-up. Without this call every command is declared (for
  // documentation and completion).
  void focus_on(int argc, const char* const* argv);

  // Parses the arguments. Usage errors print the usage and the error on
  // standard error and give 2; help prints on standard output and gives 0;
  // nothing when the arguments parsed.
  std::optional<int> parse(int argc, const char* const* argv, Io& io);
  std::optional<int> parse(const std::vector<std::string>& args, Io& io);  // without the program name

  // After a parse: every namespace option that was not typed takes
  // KIV_NAMESPACE when it is set and not empty.
  void apply_env(const Env& env);

  // The top-level command as typed; nothing when none was given.
  std::optional<std::string> chosen() const;

  // The help text of `path` ("kiv", "kiv memory ls"), for tests and docs.
  std::string help(const std::vector<std::string>& path) const;

  // The whole tree as declared (see CliCommand).
  CliCommand describe() const;

 private:
  std::unique_ptr<CLI::App> app_;
  std::optional<std::string> focus_;
  std::unique_ptr<WordSplits> splits_;
};

// The help settings of an Examples block as written in the source
// (indented): the epilog is the text with its common indentation removed and
// blank space trimmed at both ends; it is printed exactly so.
struct Examples {
  std::string epilog;
};
Examples _examples(std::string_view text);

// ── Reading the tree back ────────────────────────────────────────────────
// A plain copy of what the parser was told, for the programs that describe
// the command line to other tools (shell completion, the manual page), so
// they follow the tree instead of a list kept by hand. Nothing in it refers
// back to the parser.

struct CliOption {
  std::vector<std::string> names;  // as declared: "-n", "--namespace"
  std::string help;
  bool takes_value = false;  // false for a flag
  bool repeatable = false;   // every occurrence is kept
  bool required = false;
  std::vector<std::string> choices;  // the allowed values, when restricted
};

struct CliPositional {
  std::string name;
  std::string help;
  bool required = false;
  bool remainder = false;  // takes every remaining word
  std::vector<std::string> choices;
};

struct CliCommand {
  std::string name;
  std::vector<std::string> aliases;
  std::string help;
  bool hidden = false;  // left out of the help listing (aliases are not listed apart)
  bool action = false;  // an action of a group, as opposed to a command
  std::vector<CliOption> options;  // in declaration order; -h/--help is not among them
  std::vector<CliPositional> positionals;
  std::vector<CliCommand> subcommands;  // in registration order
  std::string examples;                 // the Examples epilog, as printed; empty when none
  bool action_required = false;
  // Options this command does not know go to the command above it (see
  // Cmd::options_after_action: a group's actions inherit it).
  bool takes_parent_options = false;
};

// A family's handler, `cmd(options, deps)`, bound to the process's deps, as
// its registration hands it to add_command.
template <class Options, class Deps>
std::function<void(const Options&)> bind_deps(Deps& deps, void (*cmd)(const Options&, Deps&)) {
  return [&deps, cmd](const Options& o) { cmd(o, deps); };
}

// ── implementation of the template ───────────────────────────────────────

template <class Options>
void add_command(Cmd& root, CommandTable& table, std::initializer_list<std::string_view> names, const std::string& help,
                 const std::function<void(Cmd&, Options&)>& declare, const std::function<void(const Options&)>& handler) {
  auto options = std::make_shared<Options>();
  bool first = true;
  std::string_view primary;
  for (std::string_view name : names) {
    Cmd sub = first ? root.command(name, help) : root.alias(primary, name, help);
    if (first) primary = name;
    if (root.declares(name)) declare(sub, *options);
    table.emplace(std::string(name), [options, handler] { handler(*options); });
    first = false;
  }
}

}  // namespace kiv
