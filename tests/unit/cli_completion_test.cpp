// The command tree read back, and the completion that walks it: word
// splitting, what is offered where, and what is looked up (and with which
// namespace), on small trees declared here and on kiv's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "cli/completion.hpp"
#include "commands/resources/kinds.hpp"
#include "support/in_process.hpp"
#include "util/cli_support.hpp"
#include "util/text.hpp"

namespace kiv {
namespace {

using testing_run::InProcess;

// ── Splitting ────────────────────────────────────────────────────────────

TEST(SplitCommandLine, SplitsAsAShellDoesAndKeepsTheOpenWord) {
  using W = std::vector<std::string>;
  // The last word is the one being completed, so a line ending in a space gives an empty one.
  // Quoted parts that touch join up: 'it''s' is "it" followed by "s", giving "its". A backslash
  // escapes a quote or another backslash inside double quotes, but stays as it is inside single
  // quotes.
  const struct {
    const char* line;
    W words;
  } cases[] = {
      {"kiv get ", {"kiv", "get", ""}},
      {"kiv get ag", {"kiv", "get", "ag"}},
      {"kiv  get\tag", {"kiv", "get", "ag"}},
      {"kiv run x --task \"two words\" --ag", {"kiv", "run", "x", "--task", "two words", "--ag"}},
      {"kiv run x --task 'it''s' ", {"kiv", "run", "x", "--task", "its", ""}},
      {R"(kiv a\ b "q\"x\\" 'no\esc')", {"kiv", "a b", "q\"x\\", "no\\esc"}},
      {"kiv get \"mo", {"kiv", "get", "mo"}},  // inside an open quote
      {"kiv get 'mo", {"kiv", "get", "mo"}},
      {"kiv get ''", {"kiv", "get", ""}},
      {"echo hi | kiv get a", {"kiv", "get", "a"}},  // the command after the last separator
      {"x; kiv ", {"kiv", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

// ── Reading the tree back ────────────────────────────────────────────────

struct Opts {
  // Several commands share these fields: key receives --kind, --limit, --agent and --context. The
  // parsing tests use a new Tree for each parse, so no value carries over from another command
  // line.
  std::optional<std::string> ns, type, name, action, key;
  std::vector<std::string> repeated, rest;
  std::string shell, target;
  bool flag = false, it = false;
};

// A small tree with every kind of argument.
void declare(Cmd root, Opts& o) {
  // The order of these declarations is part of what is tested: the tests index positionals and
  // options by position, and the offered words are expected in this order.
  Cmd get = root.command("get", "List or describe");
  get.add("TYPE", o.type, "the type");
  get.add("NAME", o.name, "the name");
  get.add("-n,--namespace", o.ns, "Namespace");
  get.add("--kind", o.key, "Kind").choices({"task", "service"});
  get.flag("-w,--wide", o.flag, "Wide");
  // Bound to a vector, which makes the option repeatable; the options bound to a single value
  // above are not.
  get.add("--tag", o.repeated, "Tag").required();
  // The block is written indented and with a leading newline; describe() is expected to give it
  // back as "Examples:\n  kiv get agents".
  get.examples(R"(
      Examples:
        kiv get agents
  )");

  // A group and its alias, declared alike (as add_command does).
  const auto memory = [&o](Cmd group) {
    group.add("--limit", o.key, "Limit");
    // Lets the group's own --limit be typed after an action's words, so "kiv memory ls notes --li"
    // completes to --limit.
    group.options_after_action();
    group.examples("Examples:\n  kiv memory ls notes");
    // o.action receives the spelling that was typed: "mem list notes" leaves "list" there, not
    // "ls".
    group.action({"ls", "list"}, "List entries", o.action, [&o](Cmd& a) {
      a.add("memory_name", o.name, "Memory resource name").required();
      a.add("-n,--namespace", o.ns, "Namespace");
    });
    group.action({"rm"}, "Remove", o.action, [&o](Cmd& a) {
      a.add("memory_name", o.name, "Memory resource name").required();
      a.add("path", o.target, "Path").required();
    });
  };
  memory(root.command("memory", "Memory"));
  // Runs the same declarations a second time under the other name. describe() is expected to show
  // a single memory command with "mem" among its aliases.
  memory(root.alias("memory", "mem", "Memory"));

  Cmd exec = root.command("exec", "Exec");
  exec.add("name", o.target, "Agent").required();
  // A positional bound to a vector takes the rest of the line. Completion offers files for it,
  // even after "--" when the word begins with a dash.
  exec.add("cmd", o.rest, "Command");
  exec.flag("-i", o.flag, "Interactive");
  exec.flag("-t", o.it, "Terminal");

  Cmd context = root.command("context", "Contexts");
  // These are choices of a plain positional, not declared actions. The word chosen still decides
  // what follows: "use" leads to the contexts, "list" to nothing.
  context.add("action", o.shell, "").required().choices({"list", "use", "delete"});
  context.add("name", o.name, "");

  Cmd del = root.command("delete", "Delete");
  del.add("TYPE", o.type, "").required();
  del.add("NAME", o.name, "").required();
  del.add("-n,--namespace", o.ns, "Namespace");
  Cmd create = root.command("create", "Create");
  create.add("TYPE", o.type, "");
  create.add("NAME", o.name, "");
  // Two long names for one option. With "--agent-def=a" the candidate keeps the spelling typed and
  // comes back as "--agent-def=alpha".
  create.add("--agent,--agent-def", o.key, "Agent");
  Cmd logs = root.command("logs", "Logs");
  logs.add("name", o.target, "").required();
  Cmd login = root.command("login", "Login");
  login.add("url", o.target, "").required();
  login.add("--context", o.key, "");
  // Both commands are declared hidden, yet the completion test expects secret-helper to be offered
  // and __internal not to be.
  root.command("secret-helper", "Hidden", true);
  root.command("__internal", "Internal", true);
}

struct Tree {
  // The body runs after both members have been constructed, so declare() can bind the options to
  // opts; a parse then writes into those fields.
  Tree() : line("test tree", "kiv") { declare(line.root(), opts); }
  CommandLine line;
  Opts opts;
};

// The reference points into c, so callers keep the result of describe() in a variable for as long
// as they use it.
const CliCommand& sub(const CliCommand& c, std::string_view name) {
  const auto it = std::find_if(c.subcommands.begin(), c.subcommands.end(), [&](auto& s) { return s.name == name; });
  EXPECT_NE(it, c.subcommands.end()) << name;
  return *it;
}

TEST(DescribeTree, OptionsPositionalsChoicesAndFlags) {
  Tree t;
  const CliCommand root = t.line.describe();
  EXPECT_EQ(root.name, "kiv");
  EXPECT_EQ(root.help, "test tree");
  const CliCommand& get = sub(root, "get");
  EXPECT_FALSE(get.hidden);
  EXPECT_FALSE(get.action);
  // Fatal, unlike the checks around it: the lines below index into the vector and must not run if
  // it is shorter.
  ASSERT_EQ(get.positionals.size(), 2u);
  EXPECT_EQ(get.positionals[0].name, "TYPE");
  EXPECT_EQ(get.positionals[0].help, "the type");
  EXPECT_FALSE(get.positionals[0].required);
  ASSERT_EQ(get.options.size(), 4u);  // -h/--help is not among them
  EXPECT_EQ(get.options[0].names, (std::vector<std::string>{"-n", "--namespace"}));
  EXPECT_TRUE(get.options[0].takes_value);
  EXPECT_FALSE(get.options[0].repeatable);
  EXPECT_EQ(get.options[1].choices, (std::vector<std::string>{"task", "service"}));
  EXPECT_FALSE(get.options[2].takes_value);  // a flag
  EXPECT_TRUE(get.options[3].repeatable);
  EXPECT_TRUE(get.options[3].required);
  EXPECT_EQ(get.examples, "Examples:\n  kiv get agents");

  const CliCommand& exec = sub(root, "exec");
  EXPECT_TRUE(exec.positionals[1].remainder);
  EXPECT_FALSE(exec.positionals[0].remainder);
  const CliCommand& context = sub(root, "context");
  EXPECT_EQ(context.positionals[0].choices, (std::vector<std::string>{"list", "use", "delete"}));
}

TEST(DescribeTree, AliasesFoldIntoTheirCommandAndActionsKeepTheirOwnExamples) {
  Tree t;
  const CliCommand root = t.line.describe();
  std::vector<std::string> names;
  for (const auto& c : root.subcommands) names.push_back(c.name);
  // The names come in the order declared, with "mem" absent because it was folded into memory.
  EXPECT_EQ(names, (std::vector<std::string>{"get", "memory", "exec", "context", "delete", "create", "logs", "login",
                                             "secret-helper", "__internal"}));
  const CliCommand& memory = sub(root, "memory");
  EXPECT_EQ(memory.aliases, std::vector<std::string>{"mem"});
  EXPECT_EQ(memory.examples, "Examples:\n  kiv memory ls notes");
  ASSERT_EQ(memory.subcommands.size(), 2u);
  const CliCommand& ls = memory.subcommands[0];
  EXPECT_TRUE(ls.action);
  EXPECT_EQ(ls.aliases, std::vector<std::string>{"list"});
  EXPECT_EQ(ls.examples, "");  // the group's block is handed down by the parser, but is not the action's
  EXPECT_TRUE(ls.takes_parent_options);
  EXPECT_FALSE(sub(root, "get").takes_parent_options);
  EXPECT_TRUE(sub(root, "secret-helper").hidden);
}

TEST(DescribeTree, ReadingDoesNotChangeWhatParses) {
  Tree t;
  StringIo io;
  (void)t.line.describe();
  // nullopt means the line was accepted; a refused line gives an exit status, 2 for the bad choice
  // below. The text in io explains an unexpected refusal.
  EXPECT_EQ(t.line.parse({"get", "--kind", "task", "--tag", "a", "--tag", "b"}, io), std::nullopt) << io.err_text();
  EXPECT_EQ(t.opts.key, "task");
  EXPECT_EQ(t.opts.repeated, (std::vector<std::string>{"a", "b"}));
  Tree u;
  EXPECT_EQ(u.line.parse({"get", "--kind", "other", "--tag", "a"}, io), 2);  // the choices still hold
  Tree v;
  EXPECT_EQ(v.line.parse({"mem", "list", "notes"}, io), std::nullopt);
  // chosen() gives the name as typed, so an alias is not turned into the command it stands for.
  EXPECT_EQ(v.line.chosen(), "mem");
  EXPECT_EQ(v.opts.action, "list");
}

// ── Completing ───────────────────────────────────────────────────────────

struct Lookups {
  std::vector<std::string> contexts{"prod", "team-b@example"};
  std::vector<std::string> seen;  // "path ns"
  // The functions returned capture this, so the Lookups object has to outlive them.
  CompletionSources sources() {
    return {.contexts = [this] { return contexts; },
            .names = [this](std::string_view path, const std::optional<std::string>& ns) {
              seen.push_back(std::string(path) + (ns ? " " + *ns : ""));
              // The last two names cannot be offered as one plain word. Expecting just "alpha
              // beta" in the table below therefore checks the filtering as well as the lookup.
              return std::vector<std::string>{"alpha", "beta", "bad name", "$(x)"};
            }};
  }
};

// With no words and files set the result is " <files>", with its leading space, which is how the
// table below writes it.
std::string words_of(const Completions& c) {
  std::string s;
  for (const auto& w : c.words) s += (s.empty() ? "" : " ") + w.word;
  return s + (c.files ? " <files>" : "");
}

// Traced for "kiv get -nteam-a agents ": the line splits into kiv, get, -nteam-a, agents and an
// empty word. The type word leads to the path /agents, the attached value to the namespace team-a,
// so the lookup is recorded as "/agents team-a" and the empty word lets both alpha and beta
// through.
TEST(Complete, WhatIsOfferedWhereAndWhatIsLookedUp) {
  Tree t;
  const CliCommand root = t.line.describe();
  const struct {
    const char* line;
    const char* offered;
    // The path passed to the names source, followed by a space and the namespace when there is
    // one.
    const char* looked_up;  // "" when nothing
  } cases[] = {
      // Commands, aliases and hidden ones; never an internal helper.
      {"kiv ", "get memory mem exec context delete create logs login secret-helper", ""},
      {"kiv me", "memory mem", ""},
      {"kiv __", "", ""},
      // Actions, through the alias too.
      {"kiv mem ", "ls list rm", ""},
      // Options: long names first, then short; one given once is not offered again.
      {"kiv get -", "--namespace -n --kind --wide -w --tag", ""},
      {"kiv get -n x --tag a -", "--kind --wide -w --tag", ""},
      {"kiv get --ki", "--kind", ""},
      // Values: choices, names, contexts, nothing, files.
      {"kiv get --kind ", "task service", ""},
      {"kiv get --kind=s", "--kind=service", ""},
      {"kiv create x y --agent ", "alpha beta", "/agents"},
      {"kiv create x y --agent-def=a", "--agent-def=alpha", "/agents"},
      {"kiv login u --context ", "prod team-b@example", ""},
      {"kiv get -n ", "", ""},
      {"kiv get --tag ", " <files>", ""},
      // The type words and the names after them.
      {"kiv get ", "sessions model-providers events metrics agents files memories models providers secrets skills guards",
       ""},
      {"kiv get AGENTS ", "alpha beta", "/agents"},
      {"kiv get sb b", "beta", "/services"},
      {"kiv get events ", "alpha beta", "/sessions"},
      {"kiv get metrics ", "", ""},
      {"kiv get guard ", "", ""},
      {"kiv get nonsense ", "", ""},
      {"kiv get agents a ", "", ""},
      {"kiv delete m", "model model-provider memory", ""},
      {"kiv delete MP ", "alpha beta", "/model-providers"},
      {"kiv delete session ", "alpha beta", "/sessions"},
      {"kiv delete agents ", "", ""},  // no type word: it names an agent, and nothing follows
      {"kiv create ", "agent session skill model-provider memory model secret provider", ""},
      {"kiv create skill ", "", ""},  // a new name
      // The namespace given on the line goes with the lookup, in any of its forms.
      {"kiv get agents -n team-a ", "alpha beta", "/agents team-a"},
      {"kiv get -nteam-a agents ", "alpha beta", "/agents team-a"},
      {"kiv get --namespace=team-a agents ", "alpha beta", "/agents team-a"},
      {"kiv delete -n t secret ", "alpha beta", "/secrets t"},
      // Positionals named by command.
      {"kiv logs ", "alpha beta", "/agents"},
      {"kiv mem ls ", "alpha beta", "/memories"},
      {"kiv memory rm notes ", " <files>", ""},
      {"kiv context ", "list use delete", ""},
      {"kiv context use ", "prod team-b@example", ""},
      {"kiv context list ", "", ""},
      {"kiv context use prod ", "", ""},
      // Flags run together, "--", and the remainder.
      {"kiv exec -it ", "alpha beta", "/agents"},
      {"kiv exec a -- -", " <files>", ""},
      {"kiv exec a ls ", " <files>", ""},
      // Options of a group after its action's words.
      {"kiv memory ls notes --li", "--limit", ""},
      {"kiv get --li", "", ""},
      // Nothing more is taken.
      {"kiv login u ", "", ""},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so seen holds the lookups of this line alone.
    Lookups l;
    const Completions got = complete_command_line(root, split_command_line(c.line), l.sources());
    EXPECT_EQ(words_of(got), c.offered) << c.line;
    EXPECT_EQ(l.seen.empty() ? "" : l.seen.back(), c.looked_up) << c.line;
    // One completion may ask the names source once at most; the check above sees just the last
    // entry and would miss an extra call.
    EXPECT_LE(l.seen.size(), 1u) << c.line;
  }
}

TEST(Complete, ThePlatformsNamesAreOfferedOnlyWhenTheyAreOneSafeWord) {
  // The accepted names use letters, digits and the marks - _ . : and @. Refused are the empty
  // name, a leading dash, which would read as an option, spaces and control characters, quotes and
  // other characters a shell treats specially, and bytes outside ASCII.
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"digest", true},      {"team-a@example", true}, {"localhost:8000", true}, {"v1.2_x", true},
      {"", false},           {"two words", false},     {"$(rm -rf ~)", false},   {"a;b", false},
      {"`x`", false},        {"-rf", false},           {"tab\there", false},     {"new\nline", false},
      {"quo\"te", false},    {"caf\xc3\xa9", false},   {"a*b", false},           {"<x>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offerable_name(c.name), c.ok) << c.name;
}

TEST(Complete, TheAnswerIsOneCandidateALineThenTheDirective) {
  // A candidate with a help text is written as word, tab, help; one without has no tab. Tabs and
  // newlines inside the help pass through unchanged here, because complete_command_line has the
  // task of flattening them, as the second half of the test shows.
  EXPECT_EQ(render_completions({{{"login", "Connect\tto a\nplatform"}, {"logs", ""}}, false}),
            "login\tConnect\tto a\nplatform\nlogs\n:none\n");
  EXPECT_EQ(render_completions({{}, true}), ":files\n");
  // Help texts reach the answer on one line.
  Tree t;
  CliCommand root = t.line.describe();
  // Entry 0 is "get", the first command declared, and "ge" matches no other command, so exactly
  // one candidate carries the altered help.
  root.subcommands[0].help = "two\nlines\tand a tab";
  Lookups l;
  const auto got = complete_command_line(root, {"kiv", "ge"}, l.sources());
  ASSERT_EQ(got.words.size(), 1u);
  EXPECT_EQ(got.words[0].help, "two lines and a tab");
}

// ── Against kiv's own tree ───────────────────────────────────────────────

TEST(CompleteKiv, TheTreeIsKivsWithCompletionHiddenAndAliasesFolded) {
  InProcess k;
  CommandLine line("d", "kiv");
  Cmd root = line.root();
  CommandTable commands;
  StringIo io;
  // InProcess supplies the HTTP client and environment that Deps needs; the test describes the
  // tree and parses no command line.
  Deps d{io, k.http, k.env};
  build_tree(root, commands, d);
  const CliCommand tree = line.describe();
  std::vector<std::string> names;
  for (const auto& c : tree.subcommands) names.push_back(c.name);
  const std::vector<std::string> expected = {
      "login", "logout", "context", "create", "apply", "get", "delete", "memory", "eval", "logs", "exec",
      "claude", "relay", "cp", "audit", "scaling", "anomalies", "run", "chat", "upload", "download", "skill",
      "config", "admin", "version", "migrate-agents", "backup", "gateway", "access-key", "completion", "__complete"};
  // The comparison covers order as well as content. These 31 names and the three aliases checked
  // next add up to the 34 entries expected in the command table at the end.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sub(tree, "gateway").aliases, std::vector<std::string>{"proxy"});
  EXPECT_EQ(sub(tree, "access-key").aliases, std::vector<std::string>{"ak"});
  EXPECT_EQ(sub(tree, "memory").aliases, std::vector<std::string>{"mem"});
  EXPECT_TRUE(sub(tree, "completion").hidden);
  for (const auto& c : tree.subcommands) {
    // Together with the check on completion above, this catches a command that becomes hidden by
    // mistake.
    if (c.name != "completion" && c.name != "__complete") {
      EXPECT_FALSE(c.hidden) << c.name;
    }
  }
  // The command table still has every name and alias (32), plus the two hidden ones.
  EXPECT_EQ(commands.size(), 34u);
}

// The words a message lists after `lead`, up to `end`, a style or the line end.
std::vector<std::string> listed_after(const std::string& message, const std::string& lead, const std::string& end) {
  // For "Options: agents, files\n" with the lead "Options: ", start is 9 and stop 22, which leaves
  // "agents, files". The comma at 6 ends the first word, and the next begins at 6 + 2 = 8. A
  // message without the lead gives an empty list.
  std::vector<std::string> out;
  std::size_t start = message.find(lead);
  if (start == std::string::npos) return out;
  start += lead.size();
  // npos is the largest value of its type, so min picks the nearest end that was found and gives
  // npos only when none was.
  const std::size_t stop = std::min({message.find(end, start), message.find('\x1b', start), message.find('\n', start)});
  const std::string list = message.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  // The bound includes the list's size, so an empty list gives one empty word rather than none;
  // the lookups in the test below would then fail on it.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = list.find(", ", at);
    out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 2;
  }
  return out;
}

// Ties the refusal messages to the table of kinds: a word that a message suggests but the verb
// does not accept fails here.
TEST(CompleteKiv, TheWordsEachRefusalListsAreWordsItsVerbTakes) {
  InProcess k;
  k.run({"get", "nonsense"});
  const auto get_words = listed_after(k.err(), "Options: ", "\n");
  // The count also guards the loop below, which would check nothing if the lead were missing from
  // the message.
  EXPECT_EQ(get_words.size(), 11u) << k.err();
  for (const auto& w : get_words) EXPECT_NE(find_kind(Verb::get, w), nullptr) << w;

  k.run({"create", "nonsense", "x"});
  auto create_words = listed_after(k.err(), "Options: ", "\n");
  ASSERT_FALSE(create_words.empty()) << k.err();
  // The last entry is a hint about -f and not a type word, so it is checked and removed before the
  // rest are looked up.
  EXPECT_EQ(create_words.back(), "or use -f <file>");
  create_words.pop_back();
  for (const auto& w : create_words) EXPECT_NE(find_kind(Verb::create, w), nullptr) << w;

  k.run({"delete", "nonsense", "x"});
  const auto delete_words = listed_after(k.err(), "Type words: ", " (");
  // Stricter than the checks for get and create: the message must list exactly the words offered
  // for this verb, in the same order. The copy into string_view gives both sides the same type.
  EXPECT_EQ(std::vector<std::string_view>(delete_words.begin(), delete_words.end()), offered_words(Verb::remove));

  k.run({"get", "guard", "g1"});  // no detail view: describe's refusal names the words it takes
  for (const auto& w : listed_after(k.err(), "Supported: ", "\n")) {
    EXPECT_NE(find_kind(Verb::describe, w), nullptr) << w;
  }
}

TEST(CompleteKiv, EachVerbTakesAWordForOneKindOnlyAndOffersEachPlaceOnce) {
  for (const Verb verb : {Verb::get, Verb::describe, Verb::create, Verb::remove}) {
    // Started afresh for each verb, so two verbs may use the same word, but within one verb a word
    // may belong to one kind only.
    std::vector<std::string_view> seen;
    std::vector<int> places;
    for (const ResourceKind& k : resource_kinds()) {
      const VerbWords& words = verb == Verb::get        ? k.get
                               : verb == Verb::describe ? k.describe
                               : verb == Verb::create   ? k.create
                                                        : k.remove;
      for (const std::string_view w : words.words) {
        // Empty entries are skipped; two of them would otherwise count as a duplicate word.
        if (w.empty()) continue;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), w), 0) << w;
        if (verb != Verb::create) {  // the others lower-case what they are given
          EXPECT_EQ(lower(w), w);
        }
        seen.push_back(w);
      }
      // Zero is left out of the numbering, so a kind may have words for a verb without taking a
      // place in its list.
      if (words.offered_at != 0) places.push_back(words.offered_at);
    }
    std::sort(places.begin(), places.end());
    // After sorting, the places must run 1, 2, 3 and so on. A duplicate such as 1, 2, 2 fails at
    // index 2, where 3 is expected, and a gap such as 1, 3 fails at index 1.
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i], static_cast<int>(i + 1));
  }
}

TEST(Complete, NamesAreLookedUpInTheVariablesNamespaceWhenNoneIsTyped) {
  Tree t;
  const CliCommand root = t.line.describe();
  const struct {
    const char* line;
    const char* variable;  // nullptr: unset
    const char* looked_up;
  } cases[] = {
      {"kiv get agents ", "team-b", "/agents team-b"},
      {"kiv get agents -n team-c ", "team-b", "/agents team-c"},  // typed wins
      {"kiv get agents ", "", "/agents"},                          // empty counts as unset
      {"kiv get agents ", nullptr, "/agents"},
      {"kiv mem ls ", "team-b", "/memories team-b"},  // the action's own -n
      {"kiv logs ", "team-b", "/agents"},             // no namespace option: the parser fills none
  };
  for (const auto& c : cases) {
    Lookups l;
    CompletionSources s = l.sources();
    // Left untouched for nullptr, so that an unset variable and an empty one are tested as
    // separate cases.
    if (c.variable) s.namespace_variable = c.variable;
    // The candidates are ignored here; what matters is the namespace that reached the names
    // source.
    complete_command_line(root, split_command_line(c.line), s);
    // Fatal, because the next line reads seen[0], which does not exist if nothing was looked up.
    ASSERT_EQ(l.seen.size(), 1u) << c.line;
    EXPECT_EQ(l.seen[0], c.looked_up) << c.line;
  }
}

}  // namespace
}  // namespace kiv
