// The live view of a session: arbitrary bytes as its event stream, rendered
// as `kiv run` renders it; and the whole input as one event. Whatever the
// agent sends, the text written is safe for the terminal, and the failure
// line of a stream cut short starts a line of its own.
#include "commands/nouns/session/session_stream.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"
#include "util/style.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  std::string out;
  fuzz::MemoryLines lines(in);
  const StreamOutcome outcome = follow_session_events(lines, [&](std::string_view text) { out.append(text); });
  fuzz::check_terminal_safe(out);
  if (outcome.end == StreamOutcome::End::Cut) {
    FUZZ_CHECK(out.empty() || out.back() == '\n', "the failure line of a cut stream would be glued onto the text before it",
               out, out.size());
  }

  JsonDoc doc;
  std::string one;
  if (doc.parse(in)) render_session_event(doc.root(), one);
  render_session_event(Json(), one);
  fuzz::check_terminal_safe(one);

  // The failure line is one line, whatever reason it carries.
  fuzz::check_terminal_safe(render_stream_cut(in), {.line_breaks = false, .tabs = false});
  return 0;
}
