/*
 * Answers a Tab press in bash, zsh or fish. The shell's script runs the hidden __complete command,
 * and complete_command_line walks the words before the cursor through the command tree. The
 * resulting Walk decides what the last word can be: an option's value, an option name, an action
 * or a positional. Candidates pass through Offer, which filters them by what is typed, and
 * render_completions prints them with a closing directive that says whether file names may stand
 * in. Platform and context names come through the CompletionSources callbacks, whose lookups
 * swallow errors.
 */
#include "cli/completion.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>

#include "cli/tree.hpp"
#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/resources/kinds.hpp"
#include "util/exit.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// ── Splitting a command line ─────────────────────────────────────────────

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// ── Walking the tree ─────────────────────────────────────────────────────



bool internal(const CliCommand& c) { return starts_with(c.name, "__"); }

// Names carry their dashes, so callers pass "-n" or "--namespace" whole.
bool has_name(const CliOption& o, std::string_view name) {
  return std::find(o.names.begin(), o.names.end(), name) != o.names.end();
}

// Where the words before the cursor have led.
struct Walk {
  // These pointers, like those in used and pending, lead into the command tree, which must outlive
  // the Walk. walk() pushes the root before anything else, so path.back() is valid from then on.
  std::vector<const CliCommand*> path;  // the root first
  std::string key;                      // the command names below the root, "skill describe"
  std::vector<std::string> positionals;  // given to the deepest command
  // One entry per occurrence; complete_option_name reads it to stop offering options that may be
  // given once.
  std::vector<const CliOption*> used;
  const CliOption* pending = nullptr;  // an option still waiting for its value
  // The namespace typed on the line; a later one replaces an earlier one.
  std::optional<std::string> ns;
  // Once set, every further word is a positional, even one that starts with a dash or names an
  // action.
  bool after_dashdash = false;
};

// The options accepted at the end of the path: the deepest command's, and
// those of the commands above while each hands unknown options up.
std::vector<const CliOption*> visible_options(const Walk& w) {
  std::vector<const CliOption*> out;
  // Counts down from the deepest command; testing i before the decrement keeps the unsigned index
  // from wrapping below zero.
  for (std::size_t i = w.path.size(); i-- > 0;) {
    for (const CliOption& o : w.path[i]->options) out.push_back(&o);
    if (!w.path[i]->takes_parent_options) break;
  }
  return out;
}

// When two levels declare the same name, the deeper command's option wins, because visible_options
// lists it first.
const CliOption* find_option(const Walk& w, std::string_view name) {
  for (const CliOption* o : visible_options(w))
    if (has_name(*o, name)) return o;
  return nullptr;
}

const CliCommand* find_subcommand(const CliCommand& c, std::string_view word) {
  for (const CliCommand& s : c.subcommands) {
    if (s.name == word || std::find(s.aliases.begin(), s.aliases.end(), word) != s.aliases.end()) return &s;
  }
  return nullptr;
}

// A required positional of the deepest command is still to come: the parser
// then takes the next word as that, even when it names an action.
bool required_positional_open(const Walk& w) {
  std::size_t required = 0;
  for (const CliPositional& p : w.path.back()->positionals) {
    // Only the leading run of required positionals counts. With one required and none typed, 0 < 1
    // keeps the next word from being taken as an action.
    if (!p.required) break;
    ++required;
  }
  return w.positionals.size() < required;
}

// Of the values typed, only the namespace matters later, since it steers the name lookups; the
// others are consumed and dropped.
void take_value(Walk& w, const CliOption& o, std::string_view value) {
  if (has_name(o, "--namespace")) w.ns = std::string(value);
}

void take_option(Walk& w, std::string_view word) {
  if (starts_with(word, "--")) {
    const std::size_t eq = word.find('=');
    // Without a "=", eq is npos and substr returns the whole word.
    const CliOption* o = find_option(w, word.substr(0, eq));
    // An unknown option is skipped as if it were a flag, so the word after it is read as an
    // ordinary word.
    if (!o) return;
    w.used.push_back(o);
    if (!o->takes_value) return;
    if (eq == std::string_view::npos) {
      // The value is the next word, which walk() consumes, or the word under the cursor if none
      // follows.
      w.pending = o;
    } else {
      take_value(w, *o, word.substr(eq + 1));
    }
    return;
  }
  // "-n", "-nteam", or flags run together ("-it").
  for (std::size_t i = 1; i < word.size(); ++i) {
    // In "-it" both letters are looked up in turn. In "-nteam" the n takes a value, so "team" is
    // the rest of the word and the loop ends; a bare "-n" leaves the option pending.
    const CliOption* o = find_option(w, std::string{'-', word[i]});
    if (!o) return;
    w.used.push_back(o);
    if (!o->takes_value) continue;
    if (i + 1 < word.size()) {
      take_value(w, *o, word.substr(i + 1));
    } else {
      w.pending = o;
    }
    return;
  }
}

Walk walk(const CliCommand& root, std::span<const std::string> words) {
  Walk w;
  w.path.push_back(&root);
  for (const std::string& word : words) {
    // Checked before all else, so a value that starts with a dash, or is "--" itself, still goes
    // to the waiting option.
    if (w.pending) {
      take_value(w, *w.pending, word);
      w.pending = nullptr;
    } else if (!w.after_dashdash && word == "--") {
      w.after_dashdash = true;
    } else if (!w.after_dashdash && word.size() > 1 && word[0] == '-') {
      // A lone "-" does not get here, as the size test above makes it a positional.
      take_option(w, word);
    } else if (const CliCommand* sub = !w.after_dashdash && !required_positional_open(w)
                                            ? find_subcommand(*w.path.back(), word)
                                            : nullptr) {
      w.path.push_back(sub);
      // The main name goes into the key even when an alias was typed, so the rules and comparisons
      // on key need one spelling only.
      w.key += (w.key.empty() ? "" : " ") + sub->name;
      // The words so far belonged to the parent command; positions now count from zero for the new
      // one.
      w.positionals.clear();
    } else {
      w.positionals.push_back(word);
    }
  }
  return w;
}

// ── Candidates ───────────────────────────────────────────────────────────

std::string one_line(std::string_view text) {
  // render_completions separates word from help with a tab and ends each candidate with a newline,
  // so neither may occur inside a help text.
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  return out;
}

// Collects the candidates for one word. The prefix goes before each candidate ahead of the
// comparison with current: for "--context=d" with prefix "--context=", the name "dev" becomes
// "--context=dev" and matches. files() and done() move the result out, so call one of them once,
// at the end.
class Offer {
 public:
  explicit Offer(std::string_view current, std::string prefix = {})
      : current_(current), prefix_(std::move(prefix)) {}

  void add(std::string_view word, std::string_view help = {}) {
    std::string full = prefix_ + std::string(word);
    if (!starts_with(full, current_)) return;
    // A word offered twice keeps its first help text.
    for (const Candidate& c : out_.words)
      if (c.word == full) return;
    out_.words.push_back({std::move(full), one_line(help)});
  }
  // For names that come from the platform or the configuration: those that offerable_name refuses
  // are left out. Words fixed in the program go straight to add.
  void names(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      if (offerable_name(n)) add(n);
  }
  Completions files() {
    // Allows file names as a fallback; the scripts turn to them only when no word was offered.
    out_.files = true;
    return std::move(out_);
  }
  Completions done() { return std::move(out_); }

 private:
  std::string current_;
  std::string prefix_;
  Completions out_;
};

// The namespace the command would be run in: the one typed, else the
// variable's when the command takes a namespace (as the parser fills it).
std::optional<std::string> namespace_of(const CompletionSources& s, const Walk& w) {
  if (w.ns) return w.ns;
  const bool takes_namespace = find_option(w, "--namespace") != nullptr;
  // An empty variable counts as unset; without either source the lookup gets no namespace.
  if (takes_namespace && s.namespace_variable && !s.namespace_variable->empty()) return s.namespace_variable;
  return std::nullopt;
}

std::vector<std::string> names_at(const CompletionSources& s, std::string_view path, const Walk& w) {
  // A path can be empty for a resource type without a list to ask for, and the callback may be
  // unset; both mean no candidates.
  if (path.empty() || !s.names) return {};
  return s.names(path, namespace_of(s, w));
}

std::vector<std::string> contexts(const CompletionSources& s) { return s.contexts ? s.contexts() : std::vector<std::string>{}; }

// Option values that name something kiv can list; any other value is left to
// the shell's file-name completion.
Completions complete_value(const Walk& w, const CliOption& o, std::string_view current, std::string prefix,
                           const CompletionSources& s) {
  Offer offer(current, std::move(prefix));
  // Fixed choices come before the checks by name, so no lookup is made for such an option.
  if (!o.choices.empty()) {
    for (const auto& c : o.choices) offer.add(c);
    return offer.done();
  }
  // Ends with done() rather than files(), so that the shell does not offer file names as
  // namespaces.
  if (has_name(o, "--namespace")) return offer.done();  // nothing lists namespaces
  if (has_name(o, "--context")) {
    offer.names(contexts(s));
    return offer.done();
  }
  if (has_name(o, "--agent") || has_name(o, "--agent-def")) {
    offer.names(names_at(s, "/agents", w));
    return offer.done();
  }
  if (has_name(o, "--key")) {
    offer.names(names_at(s, "/access-keys", w));
    return offer.done();
  }
  if (has_name(o, "--model-provider")) {
    offer.names(names_at(s, "/model-providers", w));
    return offer.done();
  }
  return offer.files();
}

// Positionals that name a resource, by command and position ("memory *":
// every action of memory). The type words of get, create and delete and the
// two commands whose first word decides are handled in complete_positional.
struct NameRule {
  // Compared with Walk::key through rule_matches.
  std::string_view command;
  // Zero-based position among the deepest command's positionals.
  std::size_t index;
  // The API path whose list supplies the names.
  std::string_view path;
};

// A command with no entry here, and no branch of its own in complete_positional, falls back to
// file names.
constexpr NameRule NAME_RULES[] = {
    {"logs", 0, "/agents"},           {"exec", 0, "/agents"},           {"claude", 0, "/agents"},
    {"relay", 0, "/agents"},          {"audit", 0, "/agents"},          {"scaling", 0, "/agents"},
    {"chat", 0, "/agents"},           {"download", 0, "/files"},        {"skill describe", 0, "/skills"},
    {"skill update", 0, "/skills"},   {"skill download", 0, "/skills"}, {"skill delete", 0, "/skills"},
    {"memory *", 0, "/memories"},     {"eval get", 0, "/evals"},        {"eval run", 0, "/evals"},
    {"access-key show", 0, "/access-keys"},   {"access-key revoke", 0, "/access-keys"},
    {"access-key rotate", 0, "/access-keys"}, {"access-key delete", 0, "/access-keys"},
    {"admin token revoke", 0, "/admin/tokens"},
};

bool rule_matches(std::string_view rule, std::string_view key) {
  // The group keeps its trailing space: "memory *" gives "memory ", which matches "memory x" but
  // neither "memory" alone nor "memoryx".
  if (rule.size() >= 2 && rule.substr(rule.size() - 2) == " *") {
    const std::string_view group = rule.substr(0, rule.size() - 1);  // "memory "
    return starts_with(key, group) && key.size() > group.size();
  }
  return rule == key;
}

void offer_type_words(Offer& offer, Verb verb) {
  for (const std::string_view word : offered_words(verb)) offer.add(word);
}

void offer_names_after_type(Offer& offer, Verb verb, const Walk& w, const CompletionSources& s) {
  // The type word is matched in lower case; an unknown one offers nothing.
  if (const ResourceKind* kind = find_kind(verb, lower(w.positionals[0]))) offer.names(names_at(s, kind->names, w));
}

Completions complete_positional(const Walk& w, std::string_view current, const CompletionSources& s) {
  Offer offer(current);
  const CliCommand& here = *w.path.back();
  // The number of positionals already given is also the index of the one being typed.
  const std::size_t index = w.positionals.size();
  const CliPositional* p = nullptr;
  if (index < here.positionals.size()) {
    p = &here.positionals[index];
  } else if (!here.positionals.empty() && here.positionals.back().remainder) {
    // A last positional that takes the remainder serves every later word: with one declared and
    // three typed, index 3 still lands on it.
    p = &here.positionals.back();
  }
  if (!p) return offer.done();  // the command takes nothing more
  if (!p->choices.empty()) {
    for (const auto& c : p->choices) offer.add(c);
    return offer.done();
  }

  const std::string_view first = index > 0 ? std::string_view(w.positionals[0]) : std::string_view{};
  // The keys handled from here on return on their own, so they never reach NAME_RULES or the
  // file-name fallback.
  if (w.key == "get" || w.key == "delete" || w.key == "create") {
    const Verb verb = w.key == "get" ? Verb::get : w.key == "delete" ? Verb::remove : Verb::create;
    if (index == 0) {
      offer_type_words(offer, verb);
    } else if (index == 1 && verb != Verb::create) {
      offer_names_after_type(offer, verb, w, s);
    }
    // Reached with an empty offer too, for instance after the type word of create; the shell is
    // then told not to list files.
    return offer.done();
  }
  if (w.key == "context") {
    // For the other words, and at other positions, nothing is offered.
    if (index == 1 && (first == "use" || first == "delete")) offer.names(contexts(s));
    return offer.done();
  }
  if (w.key == "gateway") {
    if (index == 1 && (first == "provider" || first == "mcp")) offer.names(names_at(s, "/services", w));
    return offer.done();
  }
  for (const NameRule& r : NAME_RULES) {
    if (r.index == index && rule_matches(r.command, w.key)) {
      offer.names(names_at(s, r.path, w));
      return offer.done();
    }
  }
  // No rule names a resource here, so the word may well be a file.
  return offer.files();
}

Completions complete_option_name(const Walk& w, std::string_view current) {
  Offer offer(current);
  for (const CliOption* o : visible_options(w)) {
    // Compares pointers, not spellings: both lists point into the same tree, so typing "-n" also
    // hides "--namespace".
    const bool given = std::find(w.used.begin(), w.used.end(), o) != w.used.end();
    if (given && !o->repeatable) continue;
    // Long names first: they read well in a list.
    for (const auto& n : o->names)
      if (starts_with(n, "--")) offer.add(n, o->help);
    // Second pass for the short names, with the same help text.
    for (const auto& n : o->names)
      if (!starts_with(n, "--")) offer.add(n, o->help);
  }
  return offer.done();
}

// ── Looking names up ─────────────────────────────────────────────────────

// Names in a list answer: an array, or the first array member of an object
// ("items" and the like); each element a name or a record with one.
std::vector<std::string> names_in(Json answer) {
  Json items = answer;
  if (answer.is_object()) {
    // "items" is preferred; only when it is absent or null does the first array found among the
    // members stand in.
    items = list(answer, "items");
    if (items.is_null()) {
      for (auto m : answer.items()) {
        if (m.value.is_array()) {
          items = m.value;
          break;
        }
      }
    }
  }
  std::vector<std::string> out;
  for (Json e : items) {
    // Tried in order: a plain string, a "name" field, then "metadata.name" as in manifests.
    // Elements with none of these are skipped.
    if (e.is_string()) {
      out.emplace_back(e.as_string());
    } else if (has(e, "name")) {
      out.push_back(str(e, "name"));
    } else if (has(e["metadata"], "name")) {
      out.push_back(str(e["metadata"], "name"));
    }
  }
  return out;
}

std::vector<std::string> platform_names(Deps& deps, std::string_view path, const std::optional<std::string>& ns) {
  // Whatever goes wrong, the shell gets no candidates and no message.
  StringIo quiet;
  // Same services, but output goes to quiet, which is dropped on return; a message printed here
  // would otherwise mix with the candidates.
  Deps q{quiet, deps.http, deps.env, deps.config};
  try {
    // With no context there is no platform to ask, so no request is sent.
    if (_get_context(q, false).empty()) return {};
    // Both limits are kept to the completion timeout, because the prompt waits for this answer.
    const JsonDoc answer =
        api_call(q, "GET", ApiPath(path).ns(ns),
                 {.timeout = COMPLETION_TIMEOUT_SECONDS, .deadline = COMPLETION_TIMEOUT_SECONDS});
    // The names are copied into strings, so none of them refers to the answer once it is gone.
    return names_in(answer.root());
  } catch (const ExitRequest&) {
  } catch (const std::exception&) {
  }
  // Both handlers end up here, so a failed lookup looks the same as an empty list.
  return {};
}

std::vector<std::string> stored_contexts(Deps& deps) {
  // Collects and discards messages, as in platform_names.
  StringIo quiet;
  Deps q{quiet, deps.http, deps.env, deps.config};
  std::vector<std::string> out;
  try {
    const JsonValue config = _load_config(q);
    // The context names are the keys of this object; a missing or differently shaped entry yields
    // an empty list.
    const auto it = config.find("contexts");
    if (it != config.end() && it->is_object())
      for (const auto& [name, record] : it->items()) out.push_back(name);
  } catch (const ExitRequest&) {
  } catch (const std::exception&) {
  }
  return out;
}

// ── The scripts ──────────────────────────────────────────────────────────

constexpr const char* BASH_SCRIPT = R"(# bash completion for kiv                                  -*- shell-script -*-
# Written by `kiv completion bash`. Every Tab asks kiv itself what may follow
# (`kiv __complete`), so the answers always match the kiv that runs.
#
#   source <(kiv completion bash)                                   # this shell
#   kiv completion bash > ~/.local/share/bash-completion/completions/kiv

_kiv_completion() {
    local line=${COMP_LINE:0:COMP_POINT}
    local out
    out=$("${COMP_WORDS[0]}" __complete --line "$line" 2>/dev/null) || return 0
    COMPREPLY=()

    local -a lines=()
    local entry
    while IFS= read -r entry; do
        lines+=("$entry")
    done <<<"$out"
    local n=${#lines[@]}
    ((n > 0)) || return 0
    local directive=${lines[n-1]}
    unset 'lines[n-1]'

    # Readline replaces only what follows the last word-break character of
    # the word (":" and "=" by default), so candidates lose what precedes it.
    local cur=${line##*[[:blank:]]} pre=
    local breaks=${COMP_WORDBREAKS//[^:=]/}
    if [[ -n $breaks && $cur == *[$breaks]* ]]; then
        pre=${cur%"${cur##*[$breaks]}"}
    fi
    for entry in "${lines[@]}"; do
        entry=${entry%%$'\t'*}
        [[ -n $entry ]] || continue
        [[ -n $pre && $entry == "$pre"* ]] && entry=${entry#"$pre"}
        COMPREPLY+=("$entry")
    done
    if ((${#COMPREPLY[@]} == 0)) && [[ $directive == :files ]]; then
        compopt -o default 2>/dev/null || COMPREPLY=($(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"))
    fi
    return 0
}

complete -F _kiv_completion kiv
)";

// zsh has already split the line, so its words go over as separate arguments with the quoting
// removed, PREFIX being the part before the cursor. The last output line is taken off as the
// directive. Colons in a word are escaped because _describe reads a bare one as the start of the
// help. The closing test tells an autoloaded file, which must run the function at once, from a
// sourced one, which registers it.
constexpr const char* ZSH_SCRIPT = R"(#compdef kiv
# zsh completion for kiv. Written by `kiv completion zsh`. Every Tab asks kiv
# itself what may follow (`kiv __complete`), so the answers always match the
# kiv that runs.
#
#   source <(kiv completion zsh)                        # this shell, after compinit
#   kiv completion zsh > "${fpath[1]}/_kiv"             # every new shell

_kiv() {
    local -a lines candidates
    local out directive entry word help
    out=$("${(Q)words[1]}" __complete "${(@Q)words[1,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    ((${#lines})) || return 1
    directive=${lines[-1]}
    lines[-1]=()
    for entry in "${lines[@]}"; do
        word=${entry%%$'\t'*}
        help=
        [[ $entry == *$'\t'* ]] && help=${entry#*$'\t'}
        [[ -n $word ]] || continue
        candidates+=("${word//:/\\:}${help:+:$help}")
    done
    if ((${#candidates})); then
        _describe -t kiv-words kiv candidates
        return
    fi
    [[ $directive == :files ]] && _files
}

if [[ ${funcstack[1]} == _kiv ]]; then
    _kiv "$@"
else
    compdef _kiv kiv
fi
)";

// An empty current token is replaced by '' so that __complete still receives a last word to
// complete. The lines are printed unchanged, since fish itself reads the text after a tab as the
// description. The -f switch turns off fish's own file names, so ":files" has to ask for them
// through __fish_complete_path.
constexpr const char* FISH_SCRIPT = R"(# fish completion for kiv. Written by `kiv completion fish`. Every Tab asks
# kiv itself what may follow (`kiv __complete`), so the answers always match
# the kiv that runs.
#
#   kiv completion fish | source                                 # this shell
#   kiv completion fish > ~/.config/fish/completions/kiv.fish

function __kiv_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -q current[1]; or set current ''
    set -l out (command $tokens[1] __complete $tokens $current 2>/dev/null)
    or return
    set -q out[1]; or return
    set -l directive $out[-1]
    set -e out[-1]
    if set -q out[1]
        printf '%s\n' $out
    else if test "$directive" = ':files'
        __fish_complete_path $current
    end
end

complete -c kiv -f -a '(__kiv_complete)'
)";

// Filled while the arguments are parsed and read when the command runs; both callbacks share one
// instance.
struct CompleteOptions {
  // True when words holds one unsplit command line instead of separate words.
  bool line = false;
  std::vector<std::string> words;
};

struct ScriptOptions {
  std::string shell;
};

}  // namespace

// ── Public ───────────────────────────────────────────────────────────────

std::vector<std::string> split_command_line(std::string_view text) {
  // Follows the shell's quoting rules without expanding variables or globs. For the text ls; kiv
  // get "my a the result is kiv, get and my a: the semicolon discards ls, and the open quote runs
  // to the end.
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being non-empty, so that a quoted empty string still counts as a word.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      in_word = true;
      // Nothing is escaped inside single quotes. An unclosed one takes the rest of the text, and
      // the break leaves that as the word being completed.
      const std::size_t end = text.find('\'', i + 1);
      word.append(text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '"') {
      in_word = true;
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // In double quotes a backslash escapes only these characters; before any other it stays in
        // the word.
        if (text[j] == '\\' && j + 1 < text.size() && std::string_view("\"\\$`\n").find(text[j + 1]) != std::string_view::npos) {
          ++j;
          if (text[j] == '\n') continue;  // a line continuation
        }
        word.push_back(text[j]);
      }
      // An unclosed quote means the cursor is inside it, so the word so far is the one to
      // complete.
      if (j >= text.size()) break;
      i = j;
    } else if (c == '\\') {
      in_word = true;
      // A backslash at the very end has nothing to escape and is dropped.
      if (i + 1 < text.size()) {
        ++i;
        if (text[i] != '\n') word.push_back(text[i]);
      }
    } else if (is_blank(c) || c == ';' || c == '|' || c == '&') {
      if (in_word) words.push_back(std::move(word));
      // The word may have just been moved from, so it is cleared before reuse.
      word.clear();
      in_word = false;
      // Only the command under the cursor matters: in "ls | kiv g" the pipe throws away "ls". For
      // "&&" this runs twice, the second time with nothing left.
      if (!is_blank(c)) words.clear();  // a new command begins
    } else {
      in_word = true;
      word.push_back(c);
    }
  }
  // Pushed even when empty, so the result has at least one word; after a trailing blank the empty
  // word means a new one is starting.
  words.push_back(std::move(word));  // the word being completed, maybe empty
  return words;
}

Completions complete_command_line(const CliCommand& root, const std::vector<std::string>& words,
                                  const CompletionSources& sources) {
  if (words.size() < 2) return {};  // the program's own name is not ours to complete
  const std::string& current = words.back();
  // Leaves out the program name and the word under the cursor: kiv, get, age gives just get.
  const std::span<const std::string> before =
      words.size() > 2 ? std::span<const std::string>(words).subspan(1, words.size() - 2) : std::span<const std::string>{};
  const Walk w = walk(root, before);

  // Comes first, since a word after an option that needs a value is that value even if it starts
  // with a dash.
  if (w.pending) return complete_value(w, *w.pending, current, "", sources);
  // Option and value in one word. The candidates must repeat "--name=" because the filter compares
  // them with the whole word, so that part is passed on as the prefix.
  if (!w.after_dashdash && starts_with(current, "--") && current.find('=') != std::string::npos) {
    const std::size_t eq = current.find('=');
    const CliOption* o = find_option(w, std::string_view(current).substr(0, eq));
    // An unknown option or a plain flag takes no value, so neither words nor files are offered.
    if (!o || !o->takes_value) return {};
    return complete_value(w, *o, current, current.substr(0, eq + 1), sources);
  }
  if (!w.after_dashdash && starts_with(current, "-")) return complete_option_name(w, current);

  const CliCommand& here = *w.path.back();
  // Hidden commands do not count; a command with no other subcommands goes on to its positionals.
  const bool actions = std::any_of(here.subcommands.begin(), here.subcommands.end(),
                                   [](const CliCommand& c) { return !internal(c); });
  // The same conditions under which walk() would read the word as an action, so nothing is offered
  // that would be parsed as a positional.
  if (!w.after_dashdash && actions && w.positionals.empty() && !required_positional_open(w)) {
    Offer offer(current);
    for (const CliCommand& sub : here.subcommands) {
      if (internal(sub)) continue;
      offer.add(sub.name, sub.help);
      for (const auto& a : sub.aliases) offer.add(a, sub.help);
    }
    // A word that matches no action gives an empty answer, without falling back to files.
    return offer.done();
  }
  return complete_positional(w, current, sources);
}

std::string render_completions(const Completions& c) {
  // One candidate per line, with a tab before the help if there is one.
  std::string out;
  for (const Candidate& w : c.words) {
    out += w.word;
    if (!w.help.empty()) out += "\t" + w.help;
    out += "\n";
  }
  // The directive is always the last line, even with no candidates; the scripts remove it before
  // reading the rest.
  out += c.files ? ":files\n" : ":none\n";
  return out;
}

bool offerable_name(std::string_view name) {
  // A leading dash would make the name read as an option once inserted.
  if (name.empty() || name[0] == '-') return false;
  for (const char c : name) {
    // Only ASCII letters, digits and these signs pass. The bash script hands candidates over
    // unquoted, so a name with a space, a quote or a dollar sign would not arrive as one plain
    // word.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._:@+,/%=^~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string completion_script(std::string_view shell) {
  if (shell == "bash") return BASH_SCRIPT;
  if (shell == "zsh") return ZSH_SCRIPT;
  if (shell == "fish") return FISH_SCRIPT;
  // Any other shell gives an empty string; the command's choices admit only the three above.
  return {};
}

void register_completion(Cmd& root, CommandTable& commands, Deps& deps) {
  // Shared with the command's callback, which runs after this function has returned; deps is held
  // by reference and must outlive the command table.
  auto script = std::make_shared<ScriptOptions>();
  Cmd c = root.command("completion", "Print the shell completion script (bash, zsh or fish)", true);
  c.add("SHELL", script->shell, "bash | zsh | fish").required().choices({"bash", "zsh", "fish"});
  c.examples(R"(
    Examples:
      source <(kiv completion bash)             # bash, this shell
      kiv completion bash > ~/.local/share/bash-completion/completions/kiv
      source <(kiv completion zsh)              # zsh, this shell (after compinit)
      kiv completion zsh > "${fpath[1]}/_kiv"
      kiv completion fish | source              # fish, this shell
      kiv completion fish > ~/.config/fish/completions/kiv.fish
  )");
  commands.emplace("completion", [script, &deps] { deps.io.out(completion_script(script->shell)); });

  // The helper reads its words itself: they are a command line of their own
  // ("kiv get --na"), not arguments of the helper.
  auto request = std::make_shared<CompleteOptions>();
  Cmd helper = root.command("__complete", "Candidates for the word under the cursor (used by the scripts)", true);
  helper.split_words([request](const std::vector<std::string>& words) {
    // "--line TEXT": the command line up to the cursor, split here (bash);
    // otherwise the words as the shell split them (zsh, fish).
    request->line = !words.empty() && words.front() == "--line";
    // Skips the "--line" marker if present and copies the rest.
    request->words.assign(words.begin() + (request->line ? 1 : 0), words.end());
    // No words are handed back, so options in the line being completed are not taken for options
    // of the helper.
    return std::vector<std::string>{};
  });
  commands.emplace("__complete", [request, &deps] {
    std::vector<std::string> words = request->words;
    // The whole line arrives as a single argument. If it is missing, splitting the empty text
    // gives one empty word, and complete_command_line answers with no candidates.
    if (request->line) words = split_command_line(words.empty() ? std::string() : words.front());
    const CompletionSources sources{
        .contexts = [&deps] { return stored_contexts(deps); },
        .names = [&deps](std::string_view path, const std::optional<std::string>& ns) {
          // Runs only when a positional or option value asks for names, so completing a command or
          // option name sends no request.
          return platform_names(deps, path, ns);
        },
        .namespace_variable = deps.env.get(NAMESPACE_VARIABLE)};
    // The running tree declares only the command the line names (this one);
    // completion needs every command's arguments.
    CommandLine whole("", "kiv");
    Cmd whole_root = whole.root();
    CommandTable whole_commands;
    // The handlers go into a table of their own that is never run; only the description of the
    // arguments is used.
    build_tree(whole_root, whole_commands, deps);
    // The completions hold copied strings, so nothing in the rendered text depends on the tree
    // afterwards.
    deps.io.out(render_completions(complete_command_line(whole.describe(), words, sources)));
  });
}

}  // namespace kiv
