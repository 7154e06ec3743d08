// Every view of `kiv get` and the skill views, fed an arbitrary answer: the
// first piece of the input is the answer's JSON, the next ones the texts the
// handlers pass in (the -n value, the --type value, the context's namespace,
// a name or type word). Whatever the answer and the stored namespace hold,
// each view's text is safe to write to a terminal. What the user typed is
// echoed as typed, so those pieces are made printable first: argv cannot
// carry a NUL, and a user's own escape sequence is theirs.
#include <optional>

#include "commands/nouns/agent/agent_views.hpp"
#include "commands/nouns/memory/memory_views.hpp"
#include "commands/nouns/session/session_views.hpp"
#include "commands/nouns/skill/skill_views.hpp"
#include "commands/resources/views.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

using namespace kiv;

namespace {

std::optional<std::string> typed(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  return safe_text(piece);
}

void render_all(Json answer, const std::optional<std::string>& ns, const std::optional<std::string>& type_filter,
                std::string_view context_ns, std::string_view word) {
  const auto safe = [](const std::string& text) { fuzz::check_terminal_safe(text); };
  safe(render_agent_list(answer, ns, type_filter, context_ns));
  safe(render_agent_detail(answer));
  safe(render_agent_usage(answer));
  safe(render_session_list(answer));
  safe(render_session_detail(answer, word));
  safe(render_events(answer));
  safe(render_model_provider_list(answer));
  safe(render_provider_list(answer, word));
  safe(render_secret_list(answer, word));
  safe(render_model_binding_list(answer, word));
  safe(render_guard_list(answer, word));
  safe(render_model_provider_detail(answer));
  safe(render_provider_detail(answer));
  safe(render_secret_detail(answer));
  safe(render_model_binding_detail(answer));
  safe(render_file_list(answer));
  safe(render_file_detail(answer, word));
  safe(render_memory_list(answer));
  safe(render_memory_detail(answer));
  safe(render_metrics(answer, answer["metrics"], context_ns));
  safe(render_skill_list(answer, word));
  safe(render_skill_detail(answer));
  safe(_fmt_tokens(answer));
  safe(_fmt_cost(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::pieces(fuzz::as_text(data, size), 5);
  JsonDoc doc;
  doc.parse(p[0]);  // text that is not JSON reads as null, as a failed optional call does
  const Json root = doc.root();
  const auto ns = typed(p[1]);
  const auto type_filter = typed(p[2]);
  const std::string word = safe_text(p[4]);

  render_all(root, ns, type_filter, p[3], word);
  // The detail views get one record: also feed each element and member.
  std::size_t n = 0;
  for (const Json e : root) {
    if (++n > 8) break;
    render_all(e, ns, type_filter, p[3], word);
  }
  for (const auto& m : root.items()) {
    if (++n > 16) break;
    render_all(m.value, ns, type_filter, p[3], word);
  }
  return 0;
}
