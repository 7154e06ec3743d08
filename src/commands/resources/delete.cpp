#include "commands/resources/delete.hpp"

#include <string>

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/resources/write.hpp"
#include "commands/resources/write_support.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

struct TypeWord {
  std::string_view word;
  std::string_view collection;
};

// Long and short words only: plurals and other spellings are not type words.
constexpr TypeWord kTypeWords[] = {
    {"agent", "/agents"},           {"ag", "/agents"},       {"session", "/agents"},
    {"ses", "/agents"},             {"model", "/models"},    {"mb", "/models"},
    {"model-provider", "/model-providers"}, {"mp", "/model-providers"},
    {"binding", "/services"},       {"service", "/services"}, {"provider", "/services"},
    {"secret", "/secrets"},         {"skill", "/skills"},    {"sk", "/skills"},
    {"file", "/files"},             {"kivfile", "/files"},   {"pf", "/files"},
    {"memory", "/memories"},        {"mem", "/memories"},
};

}  // namespace

std::optional<std::string_view> delete_collection(std::string_view word) {
  for (const auto& t : kTypeWords)
    if (t.word == word) return t.collection;
  return std::nullopt;
}

void cmd_delete(const DeleteOptions& o, Deps& deps) {
  const std::string word = lower(o.type);
  const auto collection = delete_collection(word);
  // A word outside the table is itself the agent to delete; NAME is unused.
  const std::string shown_type = collection ? word : "agent";
  const std::string& name = collection ? o.name : word;
  const std::string path = ApiPath(collection ? *collection : "/agents").name(name).ns(o.ns);

  deps.io.outln("Deleting " + safe_text(shown_type) + " " + BOLD + safe_text(name) + RESET + "...");
  deps.io.flush();
  api_call(deps, "DELETE", path);
  deps.io.outln(tick() + " " + safe_text(name) + " deleted.");
}

}  // namespace kiv
