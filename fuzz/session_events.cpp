// The live view of a session: arbitrary bytes as its event stream, rendered
// as `kiv run` renders it; and the whole input as one event. Whatever the
// agent sends, the text written is safe for the terminal, and a failure line
// starts a line of its own.
#include "commands/common/session_stream.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"
#include "util/style.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  std::string out;
  fuzz::MemoryLines lines(in);
  follow_session_events(lines, [&](std::string_view text) { out.append(text); });
  fuzz::check_terminal_safe(out);
  const std::string failure = std::string(RED) + "Error streaming events: ";
  if (const std::size_t at = out.rfind(failure); at != std::string::npos) {
    FUZZ_CHECK(at == 0 || out[at - 1] == '\n', "a stream failure is glued onto the text before it", out, at);
  }

  JsonDoc doc;
  if (doc.parse(in)) fuzz::check_terminal_safe(render_session_event(doc.root()).text);
  fuzz::check_terminal_safe(render_session_event(Json()).text);

  // The failure lines are one line each, whatever reason they carry.
  for (const std::string& line : {render_stream_failure(in), render_stream_status_error(static_cast<int>(size) - 1, in)}) {
    FUZZ_CHECK(!line.empty() && line.back() == '\n', "a failure line does not end its line", line, 0);
    fuzz::check_terminal_safe(std::string_view(line).substr(0, line.size() - 1), {.line_breaks = false, .tabs = false});
  }
  return 0;
}
