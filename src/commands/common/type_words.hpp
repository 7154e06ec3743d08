#pragma once
// The type words that `get`, `create` and `delete` accept, with the API
// collection each word stands for and where the names of that kind are
// listed. The commands dispatch on them, and shell completion offers them and
// completes the names that follow, so both read the same tables here.
#include <optional>
#include <span>
#include <string_view>

namespace kiv {

struct TypeWord {
  std::string_view word;
  // Where one resource of this kind lives: `{collection}/{name}`.
  std::string_view collection;
  // GET here lists the names of this kind; empty when a name after the word
  // names nothing that can be listed.
  std::string_view names;
  // Offered by completion; the other words are short forms and spellings
  // that are accepted but would only crowd the list.
  bool offered = false;
};

// `get`, in its dispatch order (plural, singular, short). A session is shown
// from its agent path but listed among the sessions; the name `events` takes
// is a session's; a guard has no detail view to name one for.
inline constexpr TypeWord GET_TYPE_WORDS[] = {
    {"sessions", "/agents", "/sessions", true},
    {"session", "/agents", "/sessions"},
    {"ses", "/agents", "/sessions"},
    {"model-providers", "/model-providers", "/model-providers", true},
    {"model-provider", "/model-providers", "/model-providers"},
    {"mp", "/model-providers", "/model-providers"},
    {"events", "/agents", "/sessions", true},
    {"metrics", "", "", true},
    {"agents", "/agents", "/agents", true},
    {"agent", "/agents", "/agents"},
    {"aw", "/agents", "/agents"},
    {"files", "/files", "/files", true},
    {"file", "/files", "/files"},
    {"pf", "/files", "/files"},
    {"memories", "/memories", "/memories", true},
    {"memory", "/memories", "/memories"},
    {"mem", "/memories", "/memories"},
    {"models", "/models", "/models", true},
    {"model", "/models", "/models"},
    {"mb", "/models", "/models"},
    {"providers", "/services", "/services", true},
    {"provider", "/services", "/services"},
    {"services", "/services", "/services"},
    {"service", "/services", "/services"},
    {"bindings", "/services", "/services"},
    {"binding", "/services", "/services"},
    {"sb", "/services", "/services"},
    {"secrets", "/secrets", "/secrets", true},
    {"secret", "/secrets", "/secrets"},
    {"skills", "/skills", "/skills", true},
    {"skill", "/skills", "/skills"},
    {"sk", "/skills", "/skills"},
    {"guards", "/guards", "", true},
    {"guard", "/guards", ""},
    {"gb", "/guards", ""},
};

// `create`: the kinds made from flags. The name is a new one, so there is
// nothing to list.
inline constexpr TypeWord CREATE_TYPE_WORDS[] = {
    {"agent", "/agents", "", true},
    {"session", "/agents", "", true},
    {"skill", "/skills", "", true},
    {"model-provider", "/model-providers", "", true},
    {"memory", "/memories", "", true},
    {"mem", "/memories", ""},
    {"model", "/models", "", true},
    {"secret", "/secrets", "", true},
    {"provider", "/services", "", true},
    {"service", "/services", ""},
};

// `delete`: long and short words; plurals are not type words (a word outside
// this table is taken as an agent's name). A session is deleted as the agent
// instance it is.
inline constexpr TypeWord DELETE_TYPE_WORDS[] = {
    {"agent", "/agents", "/agents", true},
    {"ag", "/agents", "/agents"},
    {"session", "/agents", "/sessions", true},
    {"ses", "/agents", "/sessions"},
    {"model", "/models", "/models", true},
    {"mb", "/models", "/models"},
    {"model-provider", "/model-providers", "/model-providers", true},
    {"mp", "/model-providers", "/model-providers"},
    {"binding", "/services", "/services"},
    {"service", "/services", "/services"},
    {"provider", "/services", "/services", true},
    {"secret", "/secrets", "/secrets", true},
    {"skill", "/skills", "/skills", true},
    {"sk", "/skills", "/skills"},
    {"file", "/files", "/files", true},
    {"kivfile", "/files", "/files"},
    {"pf", "/files", "/files"},
    {"memory", "/memories", "/memories", true},
    {"mem", "/memories", "/memories"},
};

// The row of `word` (compared exactly; the commands lower-case first).
inline std::optional<TypeWord> find_type_word(std::span<const TypeWord> table, std::string_view word) {
  for (const TypeWord& t : table)
    if (t.word == word) return t;
  return std::nullopt;
}

}  // namespace kiv
