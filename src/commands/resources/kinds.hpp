#pragma once
// The resource kinds, one row each: where a kind lives on the platform, the
// words each verb takes for it, and how `get`, `describe`, `create` and
// `delete` show, make and remove one. The commands dispatch on this table
// and shell completion offers its words and the names that follow them, so
// a new kind is one row here.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/deps.hpp"
#include "util/json.hpp"

namespace kiv {

struct GetOptions;
struct DescribeOptions;
struct CreateOptions;

enum class Verb : unsigned char { get, describe, create, remove };

// The words one verb takes for a kind. `get`, `describe` and `delete`
// compare them after lower-casing, `create` exactly as typed.
struct VerbWords {
  // The first word is the one completion offers and messages name; the
  // others are short forms and spellings that are accepted but would only
  // crowd a list of candidates.
  std::array<std::string_view, 7> words{};
  // Where the first word stands among the words offered for the verb
  // (1 first); 0 when the verb offers none of them.
  unsigned char offered_at = 0;

  bool takes(std::string_view word) const;
};

struct ResourceKind {
  // One word for the kind: the type in `-o name` lines ("model-provider").
  std::string_view kind;
  // The manifest kind that `kiv apply` takes for one of these ("Provider");
  // empty when the platform's record of it cannot be applied back.
  std::string_view manifest_kind;
  // Where one resource lives: {collection}/{name}; deleted there.
  std::string_view collection;
  // GET here lists the kind; empty when it has no list of its own.
  std::string_view listed_at;
  // GET here lists the names a NAME after the word may take; empty when a
  // name after the word names nothing that can be listed.
  std::string_view names;

  VerbWords get, describe, create, remove;

  // The list (`kiv get WORD`), given the type word as typed, lower-cased.
  std::string (*render_list)(Json answer, std::string_view word) = nullptr;
  // `--agent` and `--phase` filter the list.
  bool list_filters = false;
  // The list laid out as it arrives rather than from one answer in hand.
  void (*stream_list)(const GetOptions& args, Deps& deps) = nullptr;
  // Which records of the list the options keep (all when not set).
  bool (*list_keeps)(Json record, const GetOptions& args) = nullptr;

  // The detail of one, given the name asked for.
  std::string (*render_detail)(Json record, std::string_view name) = nullptr;
  // `kiv get WORD NAME` hands the word, trailing "s" removed, to `describe`.
  bool detail_by_describe = false;
  // The detail with calls of its own after the record's (its usage).
  void (*describe_more)(const DescribeOptions& args, Deps& deps) = nullptr;

  // `get` of a word that is no plain list or detail (events, metrics).
  void (*get_own)(const GetOptions& args, Deps& deps) = nullptr;

  // `kiv create WORD ...`, given the word as typed.
  void (*create_one)(const CreateOptions& args, const std::string& word, Deps& deps) = nullptr;
};

// Every kind, in the order in which `get` matches its words.
const std::vector<ResourceKind>& resource_kinds();

// The row whose words for `verb` hold `word` (compared exactly: the verbs
// that ignore case lower-case first).
const ResourceKind* find_kind(Verb verb, std::string_view word);

// The words offered for `verb`, in their order.
std::vector<std::string_view> offered_words(Verb verb);

}  // namespace kiv
