// The only file that sees the argument parser (CLI11).
#include "util/cli_support.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv {

// What the declarations leave for the parse to do.
struct WordSplits {
  std::vector<std::pair<const CLI::App*, WordSplit>> items;
  // Namespace options and where their values go.
  std::vector<std::pair<const CLI::Option*, std::optional<std::string>*>> from_env;
  // The order the top-level commands are listed in (Cmd::order_commands),
  // until it has been applied.
  std::optional<std::vector<std::string>> order;
};

namespace {

// CLI11 prints a footer as it stands; this layout only makes that explicit
// so an upgrade of the library cannot start re-wrapping the examples.
class VerbatimFormatter : public CLI::Formatter {
 public:
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string{} : footer + "\n";
  }
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A sub-command that remembers how it was registered, so the tree can be
// described back: as an action of a group, or as another name of a sibling.
class Node final : public CLI::App {
 public:
  Node(std::string help, std::string name, CLI::App* parent, bool action, std::string alias_of)
      : CLI::App(std::move(help), std::move(name), parent), action_(action), alias_of_(std::move(alias_of)) {}
  bool action() const { return action_; }
  const std::string& alias_of() const { return alias_of_; }

 private:
  bool action_;
  std::string alias_of_;
};

CLI::App* add_node(CLI::App* parent, std::string_view name, const std::string& help, bool action,
                   std::string_view alias_of = {}) {
  return parent->add_subcommand(
      std::make_shared<Node>(help, std::string(name), parent, action, std::string(alias_of)));
}

// The validator of choices carries this name, so the tree can be described
// back without keeping the list twice.
constexpr const char* CHOICES = "choices";

bool blank(std::string_view l) { return l.find_first_not_of(" \t\r") == std::string_view::npos; }

template <class T>
Opt bind(CLI::App* app, const std::string& names, T& into, const std::string& help) {
  return Opt(app->add_option(names, into, help));
}

// The deepest sub-command the parser reached, and its name as typed on a
// command line ("kiv memory ls").
const CLI::App* reached(const CLI::App& app, std::string& path) {
  const CLI::App* level = &app;
  path = app.get_name();
  for (;;) {
    const auto subs = level->get_subcommands();
    if (subs.empty()) return level;
    level = subs.front();
    path += " " + level->get_name();
  }
}

// Edits between two words (insertions, deletions, changes and swaps of two
// neighbours), letter case aside.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The word where `level` expected one of its commands or actions, when that
// is what stopped the parse: a level that reads free words itself
// (positionals) or has nothing below it says nothing here.
std::optional<std::string> stray_word(const CLI::App& level) {
  if (level.get_subcommands([](const CLI::App*) { return true; }).empty()) return std::nullopt;
  for (const CLI::Option* o : level.get_options())
    if (o->get_positional()) return std::nullopt;
  for (const std::string& w : level.remaining(false)) {
    if (w.empty() || w[0] == '-') return std::nullopt;  // an unknown option is the parser's to name
    return w;
  }
  return std::nullopt;
}

// "unknown command 'gte'; did you mean 'get'?", as git and gh put it: the
// nearest name of the level (a slip of two edits at most, or a name the word
// begins), the first registered among equals.
std::string unknown_word_message(const CLI::App& level, const std::string& path, const std::string& word) {
  const bool top = level.get_parent() == nullptr;
  std::string message = top ? "unknown command '" + word + "'" : "unknown action '" + word + "' for '" + path + "'";
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const CLI::App* sub : level.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = sub->get_name();
    const std::size_t d = edit_distance(word, name);
    const bool slip = d <= 2 && d < word.size();
    const bool begins =
        word.size() >= 3 && name.size() > word.size() && edit_distance(word, name.substr(0, word.size())) == 0;
    if (!slip && !begins) continue;
    if (!best || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  if (best) return message + "; did you mean '" + *best + "'?";
  return message + "; see '" + path + " --help'";
}

std::vector<std::string> choices_of(const CLI::Option* o) {
  std::vector<std::string> out;
  std::string set;
  try {
    // Looking a validator up does not change it; CLI11 only offers it non-const.
    set = const_cast<CLI::Option*>(o)->get_validator(CHOICES)->get_description();
  } catch (const CLI::OptionNotFound&) {
    return out;
  }
  // "{a,b,c}", as IsMember describes itself.
  if (set.size() < 2 || set.front() != '{' || set.back() != '}') return out;
  std::string_view items(set);
  items = items.substr(1, items.size() - 2);
  while (!items.empty()) {
    const std::size_t comma = items.find(',');
    out.emplace_back(items.substr(0, comma));
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  return out;
}

CliCommand describe_app(const CLI::App& app) {
  CliCommand c;
  c.name = app.get_name();
  c.help = app.get_description();
  c.hidden = app.get_group().empty();
  const auto* node = dynamic_cast<const Node*>(&app);
  c.action = node && node->action();
  c.action_required = app.get_require_subcommand_min() > 0;
  c.takes_parent_options = app.get_fallthrough() && app.get_parent() != nullptr;
  // A footer handed down from the parent (CLI11 copies it into sub-commands
  // made after it was set) is the parent's block, not this command's.
  const CLI::App* parent = app.get_parent();
  if (!parent || app.get_footer() != parent->get_footer()) c.examples = app.get_footer();

  for (const CLI::Option* o : app.get_options()) {
    if (o == app.get_help_ptr()) continue;
    if (o->get_positional()) {
      CliPositional p;
      p.name = o->get_name();
      p.help = o->get_description();
      p.required = o->get_required();
      p.remainder = o->get_expected_max() > 1;
      p.choices = choices_of(o);
      c.positionals.push_back(std::move(p));
      continue;
    }
    CliOption opt;
    for (const auto& s : o->get_snames()) opt.names.push_back("-" + s);
    for (const auto& l : o->get_lnames()) opt.names.push_back("--" + l);
    opt.help = o->get_description();
    opt.takes_value = o->get_items_expected_max() > 0;
    opt.repeatable =
        opt.takes_value && (o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll || o->get_expected_max() > 1);
    opt.required = o->get_required();
    opt.choices = choices_of(o);
    c.options.push_back(std::move(opt));
  }

  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const auto* sub_node = dynamic_cast<const Node*>(sub);
    if (sub_node && !sub_node->alias_of().empty()) {
      for (auto& s : c.subcommands)
        if (s.name == sub_node->alias_of()) s.aliases.push_back(sub->get_name());
      continue;
    }
    c.subcommands.push_back(describe_app(*sub));
  }
  return c;
}

}  // namespace

// ── Opt ──────────────────────────────────────────────────────────────────

Opt& Opt::required() {
  o_->required();
  return *this;
}

Opt& Opt::choices(std::vector<std::string> allowed) {
  o_->check(CLI::IsMember(std::move(allowed)).name(CHOICES));
  return *this;
}

Opt& Opt::excludes(const Opt& other) {
  o_->excludes(other.o_);
  return *this;
}

Opt& Opt::default_text(std::string text) {
  o_->default_str(std::move(text));
  return *this;
}

// ── Cmd ──────────────────────────────────────────────────────────────────

Opt Cmd::add(const std::string& n, std::string& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, std::optional<std::string>& v, const std::string& h) {
  CLI::Option* o = app_->add_option(n, v, h);
  // The namespace a command works in may come from the environment for a
  // whole shell session (see CommandLine::apply_env). A namespace that must
  // be typed, such as the one a new token is minted for, is not declared
  // this way.
  if (n == NAMESPACE_OPTION && splits_) splits_->from_env.push_back({o, &v});
  return Opt(o);
}
Opt Cmd::add(const std::string& n, int& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, std::optional<int>& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, long& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, double& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, std::optional<double>& v, const std::string& h) { return bind(app_, n, v, h); }
Opt Cmd::add(const std::string& n, std::vector<std::string>& v, const std::string& h) {
  CLI::Option* o = app_->add_option(n, v, h);
  if (o->get_positional()) {
    o->expected(0, CLI::detail::expected_max_vector_size);
  } else {
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
  }
  return Opt(o);
}

Opt Cmd::flag(const std::string& n, bool& v, const std::string& h) { return Opt(app_->add_flag(n, v, h)); }

void Cmd::examples(std::string_view text) {
  app_->formatter(std::make_shared<VerbatimFormatter>());
  app_->footer(_examples(text).epilog);
}

void Cmd::action(std::initializer_list<std::string_view> names, const std::string& help,
                 std::optional<std::string>& typed, const std::function<void(Cmd&)>& declare) {
  bool first = true;
  for (std::string_view name : names) {
    CLI::App* sub = add_node(app_, name, help, true, first ? std::string_view{} : *names.begin());
    // An alias is hidden from the listing; the others are listed even under a
    // hidden command (CLI11 hands a parent's group down to its subcommands).
    sub->group(first ? "Subcommands" : "");
    first = false;
    sub->callback([&typed, n = std::string(name)] { typed = n; });
    Cmd c(sub, nullptr, splits_);
    declare(c);
  }
}

void Cmd::require_action() { app_->require_subcommand(1); }

void Cmd::options_after_action() { app_->fallthrough(); }

Cmd Cmd::command(std::string_view name, const std::string& help, bool hidden) {
  CLI::App* sub = add_node(app_, name, help, false);
  sub->group(hidden ? "" : "Subcommands");
  return Cmd(sub, nullptr, splits_);
}

void Cmd::split_words(WordSplit split) {
  if (splits_) splits_->items.emplace_back(app_, std::move(split));
}

Cmd Cmd::alias(std::string_view of, std::string_view name, const std::string& help) {
  CLI::App* sub = add_node(app_, name, help, false, of);
  sub->group("");
  return Cmd(sub, nullptr, splits_);
}

namespace {

// Puts the sub-commands of `app` in the order of `names`, each followed by
// its aliases, the rest after them as they were registered. CLI11 keeps
// them in the order they were added: all are taken out and added again.
void arrange(CLI::App& app, const std::vector<std::string>& names) {
  const auto subs = app.get_subcommands([](const CLI::App*) { return true; });
  std::vector<bool> placed(subs.size(), false);
  std::vector<CLI::App_p> order;
  const auto alias_of = [](const CLI::App* sub) {
    const auto* node = dynamic_cast<const Node*>(sub);
    return node ? std::string_view(node->alias_of()) : std::string_view();
  };
  const auto place = [&](std::size_t i) {
    placed[i] = true;
    order.push_back(app.get_subcommand_ptr(subs[i]));
  };
  for (const std::string& name : names) {
    for (std::size_t i = 0; i < subs.size(); ++i)
      if (!placed[i] && alias_of(subs[i]).empty() && subs[i]->get_name() == name) place(i);
    for (std::size_t i = 0; i < subs.size(); ++i)
      if (!placed[i] && alias_of(subs[i]) == name) place(i);
  }
  for (std::size_t i = 0; i < subs.size(); ++i)
    if (!placed[i]) place(i);
  for (const CLI::App_p& sub : order) app.remove_subcommand(sub.get());
  for (const CLI::App_p& sub : order) app.add_subcommand(sub);
}

// Applies the order given by Cmd::order_commands, once.
void arrange_for_showing(CLI::App& app, WordSplits& splits) {
  if (!splits.order) return;
  arrange(app, *splits.order);
  splits.order.reset();
}

}  // namespace

void Cmd::order_commands(std::initializer_list<std::string_view> names) {
  std::vector<std::string> order(names.begin(), names.end());
  // Parsing does not depend on the order, only what is shown does: the
  // tree is put in order when it is shown, and a command that runs does
  // not pay for it.
  if (splits_) {
    splits_->order = std::move(order);
  } else {
    arrange(*app_, order);
  }
}

CliCommand Cmd::describe() const { return describe_app(*app_); }

// ── CommandLine ──────────────────────────────────────────────────────────

CommandLine::CommandLine(const std::string& description, const std::string& program)
    : app_(std::make_unique<CLI::App>(description, program)), splits_(std::make_unique<WordSplits>()) {
  app_->require_subcommand(0, 1);
}

CommandLine::~CommandLine() = default;

Cmd CommandLine::root() { return Cmd(app_.get(), focus_ ? &*focus_ : nullptr, splits_.get()); }

void CommandLine::focus_on(int argc, const char* const* argv) {
  focus_ = std::string();
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      focus_ = argv[i];
      return;
    }
  }
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv, Io& io) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (!args.empty()) {
    for (const auto& [app, split] : splits_->items) {
      if (app->get_parent() != app_.get() || !app->check_name(args.front())) continue;
      std::vector<std::string> rest = split(std::vector<std::string>(args.begin() + 1, args.end()));
      rest.insert(rest.begin(), args.front());
      args = std::move(rest);
      break;
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes the words in reverse order
  try {
    app_->parse(args);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    // Usage errors are the parser's: usage and error on stderr and status 2;
    // help on stdout and status 0. Nothing else runs.
    arrange_for_showing(*app_, *splits_);
    std::string path;
    const CLI::App* level = reached(*app_, path);
    if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp") {
      // help() appends the level's own name to the path it is given.
      const std::string parent = level == app_.get() ? std::string() : path.substr(0, path.rfind(' '));
      io.out(level->help(parent, e.get_name() == "CallForAllHelp" ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal));
      return 0;
    }
    io.err(CLI::Formatter().make_usage(level, path));
    const auto stray = stray_word(*level);
    io.errln("Error: " + (stray ? unknown_word_message(*level, path, *stray) : std::string(e.what())));
    return 2;
  }
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, Io& io) {
  std::vector<const char*> argv{app_->get_name().c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse(static_cast<int>(argv.size()), argv.data(), io);
}

void CommandLine::apply_env(const Env& env) {
  const auto ns = env.get(NAMESPACE_VARIABLE);
  if (!ns || ns->empty()) return;
  // Several options may fill one field (a group's and each of its
  // actions'): a field that any of them filled keeps what was typed.
  std::vector<const std::optional<std::string>*> typed;
  for (const auto& [option, into] : splits_->from_env)
    if (option->count() > 0) typed.push_back(into);
  for (const auto& [option, into] : splits_->from_env)
    if (std::find(typed.begin(), typed.end(), into) == typed.end()) *into = *ns;
}

std::optional<std::string> CommandLine::chosen() const {
  const auto subs = app_->get_subcommands();
  if (subs.empty()) return std::nullopt;
  return subs.front()->get_name();
}

std::string CommandLine::help(const std::vector<std::string>& path) const {
  arrange_for_showing(*app_, *splits_);
  const CLI::App* level = app_.get();
  std::string parent;
  for (std::size_t i = 1; i < path.size(); ++i) {
    parent += (parent.empty() ? "" : " ") + level->get_name();
    level = level->get_subcommand(path[i]);
  }
  return level->help(parent);
}

CliCommand CommandLine::describe() const {
  arrange_for_showing(*app_, *splits_);
  return describe_app(*app_);
}

// ── Examples ─────────────────────────────────────────────────────────────

Examples _examples(std::string_view text) {
  const auto lines = lines_of(text);
  std::size_t common = std::string_view::npos;
  for (auto l : lines) {
    if (blank(l)) continue;
    common = std::min(common, l.find_first_not_of(' '));
  }
  if (common == std::string_view::npos) common = 0;
  std::string body;
  for (auto l : lines) {
    if (!body.empty() || !blank(l)) {
      body.append(blank(l) ? std::string_view{} : l.substr(common));
      body.push_back('\n');
    }
  }
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
  return {body};
}

}  // namespace kiv
