#include "commands/resources/delete.hpp"

#include <string>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/resources/kinds.hpp"
#include "commands/resources/write.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

std::optional<std::string_view> delete_collection(std::string_view word) {
  if (const ResourceKind* kind = find_kind(Verb::remove, word)) return kind->collection;
  return std::nullopt;
}

void cmd_delete(const DeleteOptions& o, Deps& deps) {
  const std::string word = lower(o.type);
  const auto collection = delete_collection(word);
  // Only a type word leads to a deletion: a stray word taken for an agent's
  // name would delete the wrong thing ("delete agents a1" would remove an
  // agent named "agents").
  if (!collection) {
    std::string words;
    for (const std::string_view w : offered_words(Verb::remove)) words += (words.empty() ? "" : ", ") + std::string(w);
    throw UsageError("unknown type '" + safe_text(o.type) + "'. Type words: " + words +
                     " (an agent: kiv delete agent <name>)");
  }
  const std::string& name = o.name;
  const std::string path = ApiPath(*collection).name(name).ns(o.ns);

  deps.io.outln("Deleting " + safe_text(word) + " " + styled(BOLD, safe_text(name)) + "...");
  deps.io.flush();
  api_call(deps, "DELETE", path);
  deps.io.outln(tick() + " " + safe_text(name) + " deleted.");
}

}  // namespace kiv
