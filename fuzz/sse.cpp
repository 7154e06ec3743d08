// The event-stream reader: arbitrary bytes as the body of a session's event
// stream, read line by line as the HTTP answer's lines are.
#include "fuzz_support.hpp"
#include "net/sse.hpp"
#include "util/json.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  // Each line's payload: valid UTF-8, without surrounding white space.
  fuzz::MemoryLines lines(in);
  std::string line;
  std::size_t data_lines = 0;
  while (lines.next_line(line)) {
    const auto payload = sse_data(line);
    if (!payload) continue;
    ++data_lines;
    FUZZ_CHECK(fuzz::valid_utf8(*payload), "an SSE payload is not valid UTF-8", *payload, 0);
    if (!payload->empty()) {
      const char first = payload->front(), last = payload->back();
      FUZZ_CHECK(first != ' ' && first != '\t' && last != ' ' && last != '\t' && last != '\r',
                 "an SSE payload keeps surrounding white space", *payload, 0);
    }
  }

  // The events: objects only, at most one per data line, each one a document
  // that the writers can walk.
  fuzz::MemoryLines source(in);
  SseEventReader reader(source);
  std::size_t events = 0;
  try {
    while (const auto event = reader.next()) {
      FUZZ_CHECK(event->is_object(), "the reader hands out an event that is not an object", in, 0);
      ++events;
      const std::string shown = json_display(*event);
      FUZZ_CHECK(!shown.empty() && shown.front() == '{', "an event does not display as an object", shown, 0);
      (void)str(*event, "type");
    }
  } catch (const StreamError&) {
    // data that is JSON but not an object ends the stream
  }
  FUZZ_CHECK(events <= data_lines, "more events than data lines", in, 0);
  return 0;
}
