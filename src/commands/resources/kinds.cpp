/*
 * Keeps the table that ties resource words to platform paths, renderers and create functions, and
 * answers lookups on it. Given a verb and a word, find_kind walks the rows, has words_of pick the
 * word list for that verb and returns the first row that takes the word; what happens next hangs
 * on the paths and function pointers in that row. For lists of candidates, offered_words gathers
 * the ranked first words and sorts them. The small functions at the top fit renderers and noun
 * commands to the signatures the rows expect. The table is constant, so pointers and references
 * into it stay valid while the program runs.
 */
#include "commands/resources/kinds.hpp"

#include <algorithm>

#include "commands/nouns/agent/agent.hpp"
#include "commands/nouns/agent/agent_views.hpp"
#include "commands/nouns/memory/memory.hpp"
#include "commands/nouns/memory/memory_views.hpp"
#include "commands/nouns/session/session.hpp"
#include "commands/nouns/session/session_views.hpp"
#include "commands/nouns/skill/skill.hpp"
#include "commands/nouns/skill/skill_views.hpp"
#include "commands/resources/create.hpp"
#include "commands/resources/get.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

// Renderers that need neither the type word nor the name asked for.
template <std::string (*Render)(Json)>
std::string plain(Json answer, std::string_view) {
  // Each Render gives its own instantiation with the two-parameter signature of render_list and
  // render_detail, so a one-argument renderer can fill either field as an ordinary function
  // pointer.
  return Render(answer);
}

// The agent table, its --type filter and the usage that ends the detail are
// the agent noun's, given the options of `get` and `describe` that they read.
void list_agents(const GetOptions& args, Deps& deps) {
  // Only the namespace and --type are handed on; other fields of GetOptions, such as phase or
  // output, do not reach the table from here.
  cmd_list({.ns = args.ns, .type_filter = args.agent_type_filter}, deps);
}

// Reads the same --type option as list_agents, so a change to how one of them filters has to be
// matched in the other.
bool agent_of_type(Json agent, const GetOptions& args) { return _agent_of_type(agent, args.agent_type_filter); }

void agent_usage(const DescribeOptions& args, Deps& deps) { _agent_usage(args.name, args.ns, deps); }

// Sessions, memories and skills are made by their nouns, from the flags of
// `kiv create` that they take.
void create_session(const CreateOptions& o, const std::string&, Deps& deps) {
  // The unused parameter is the type word. The session row and the agent row both point here, so
  // `create agent` and `create session` take the same path and differ in nothing once the row is
  // found.
  _create_session({.name = o.name, .agent_def = o.agent_def, .title = o.title, .ns = o.ns}, deps);
}

void create_memory(const CreateOptions& o, const std::string&, Deps& deps) {
  // Size and retention are passed through as given, with no default or check applied on the way.
  _create_memory({.name = o.name, .description = o.description, .size = o.size,
                  .retention_days = o.retention_days, .ns = o.ns},
                 deps);
}

void create_skill(const CreateOptions& o, const std::string&, Deps& deps) {
  _create_skill({.name = o.name, .from_dir = o.from_dir, .description = o.description, .ns = o.ns}, deps);
}

// Designated initialisers must keep the field order of ResourceKind. Within one verb a word should
// stand in one row only, because the first match wins. A verb left out of a row has no words, so
// the kind is not found for it: "guard" has a row but cannot be created. Ranks are counted per
// verb and need not follow row order. Where detail_by_describe is set, the singular of each `get`
// word has to be among the describe words too ("bindings" becomes "binding"), or the name ends in
// a refusal.
const std::vector<ResourceKind> KINDS = {
    {
        .kind = "session",
        .collection = "/agents",  // a session is served and deleted as the agent instance it is
        .listed_at = "/sessions",
        .names = "/sessions",
        .get = {{"sessions", "session", "ses"}, 1},
        .create = {{"session"}, 2},
        .remove = {{"session", "ses"}, 2},
        .render_list = plain<render_session_list>,
        .list_filters = true,
        .render_detail = render_session_detail,
        .create_one = create_session,
    },
    {
        .kind = "model-provider",
        .manifest_kind = "ModelProvider",
        .collection = "/model-providers",
        .listed_at = "/model-providers",
        .names = "/model-providers",
        .get = {{"model-providers", "model-provider", "mp"}, 2},
        .create = {{"model-provider"}, 4},
        .remove = {{"model-provider", "mp"}, 4},
        .render_list = plain<render_model_provider_list>,
        .render_detail = plain<render_model_provider_detail>,
        .create_one = _create_model_provider,
    },
    {
        // The name after the word is a session's.
        .kind = "event",
        .collection = "/agents",
        .names = "/sessions",
        .get = {{"events"}, 3},
        .get_own = _get_events,
    },
    {
        .kind = "metrics",
        .get = {{"metrics"}, 4},
        .get_own = cmd_metrics,
    },
    {
        .kind = "agent",
        .manifest_kind = "Agent",
        .collection = "/agents",
        .listed_at = "/agents",
        .names = "/agents",
        .get = {{"agents", "agent", "aw"}, 5},
        .describe = {{"agent", "aw"}},
        .create = {{"agent"}, 1},  // a session of the Agent named by --agent
        .remove = {{"agent", "ag"}, 1},
        .stream_list = list_agents,
        .list_keeps = agent_of_type,
        .render_detail = plain<render_agent_detail>,
        .detail_by_describe = true,
        .describe_more = agent_usage,
        .create_one = create_session,
    },
    {
        .kind = "file",
        .collection = "/files",
        .listed_at = "/files",
        .names = "/files",
        .get = {{"files", "file", "pf"}, 6},
        .remove = {{"file", "kivfile", "pf"}, 8},
        .render_list = plain<render_file_list>,
        .render_detail = render_file_detail,
    },
    {
        .kind = "memory",
        .collection = "/memories",
        .listed_at = "/memories",
        .names = "/memories",
        .get = {{"memories", "memory", "mem"}, 7},
        .create = {{"memory", "mem"}, 5},
        .remove = {{"memory", "mem"}, 9},
        .render_list = plain<render_memory_list>,
        .render_detail = plain<render_memory_detail>,
        .create_one = create_memory,
    },
    {
        .kind = "model",
        .manifest_kind = "ModelBinding",
        .collection = "/models",
        .listed_at = "/models",
        .names = "/models",
        .get = {{"models", "model", "mb"}, 8},
        .describe = {{"model", "mb"}},
        .create = {{"model"}, 6},
        .remove = {{"model", "mb"}, 3},
        .render_list = render_model_binding_list,
        .render_detail = plain<render_model_binding_detail>,
        .detail_by_describe = true,
        .create_one = _create_added,
    },
    {
        .kind = "provider",
        .manifest_kind = "Provider",
        .collection = "/services",
        .listed_at = "/services",
        .names = "/services",
        .get = {{"providers", "provider", "services", "service", "bindings", "binding", "sb"}, 9},
        .describe = {{"provider", "service", "sb", "binding"}},
        .create = {{"provider", "service"}, 8},
        .remove = {{"provider", "binding", "service"}, 5},
        .render_list = render_provider_list,
        .render_detail = plain<render_provider_detail>,
        .detail_by_describe = true,
        .create_one = _create_added,
    },
    {
        // The platform never shows a secret's values, so its record cannot
        // be applied back.
        .kind = "secret",
        .collection = "/secrets",
        .listed_at = "/secrets",
        .names = "/secrets",
        .get = {{"secrets", "secret"}, 10},
        .describe = {{"secret"}},
        .create = {{"secret"}, 7},
        .remove = {{"secret"}, 6},
        .render_list = render_secret_list,
        .render_detail = plain<render_secret_detail>,
        .detail_by_describe = true,
        .create_one = _create_added,
    },
    {
        // The detail lists the files' paths, not their contents.
        .kind = "skill",
        .collection = "/skills",
        .listed_at = "/skills",
        .names = "/skills",
        .get = {{"skills", "skill", "sk"}, 11},
        .create = {{"skill"}, 3},
        .remove = {{"skill", "sk"}, 7},
        .render_list = render_skill_list,
        .render_detail = plain<render_skill_detail>,
        .create_one = create_skill,
    },
    {
        // No detail view: a name after the word ends in describe's refusal.
        .kind = "guard",
        .collection = "/guards",
        .listed_at = "/guards",
        .get = {{"guards", "guard", "gb"}, 12},
        .render_list = render_guard_list,
        .detail_by_describe = true,
    },
};

// Returns a reference into the row, not a copy. There is no default label, so a compiler can warn
// when a new Verb is not handled; until it gets a case, such a verb would read the delete words.
const VerbWords& words_of(const ResourceKind& k, Verb verb) {
  switch (verb) {
    case Verb::get:
      return k.get;
    case Verb::describe:
      return k.describe;
    case Verb::create:
      return k.create;
    case Verb::remove:
      break;
  }
  return k.remove;
}

}  // namespace

bool VerbWords::takes(std::string_view word) const {
  // Unused slots of the seven-word array are empty views, so without this test an empty word would
  // match any row with a free slot. The provider row fills all seven for `get`; one more word
  // there needs a larger array.
  if (word.empty()) return false;
  for (const std::string_view w : words)
    if (w == word) return true;
  return false;
}

const std::vector<ResourceKind>& resource_kinds() { return KINDS; }

// A linear scan that gives null when no row takes the word, so callers must test the result. The
// verb matters: "mb" finds the model row for remove, but nothing for create, which takes only
// "model".
const ResourceKind* find_kind(Verb verb, std::string_view word) {
  for (const ResourceKind& k : KINDS)
    if (words_of(k, verb).takes(word)) return &k;
  return nullptr;
}

std::vector<std::string_view> offered_words(Verb verb) {
  std::vector<std::pair<unsigned char, std::string_view>> ranked;
  for (const ResourceKind& k : KINDS) {
    const VerbWords& w = words_of(k, verb);
    // Rank 0 keeps a row out even if it has words. No row ranks its describe words, so the answer
    // for that verb is empty.
    if (w.offered_at != 0) ranked.emplace_back(w.offered_at, w.words[0]);
  }
  // Pairs sort by rank first and by word on a tie. For remove, the ranks 1 to 9 put agent, session
  // and model at the front although the session row comes first in the table.
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string_view> out;
  for (const auto& [at, word] : ranked) out.push_back(word);
  return out;
}

}  // namespace kiv
