// The gateway metrics: arbitrary Prometheus text (and usage summary) joined
// into the metrics table. The input's pieces: the /usage answer's JSON, the
// /prometheus-metrics text, the context's namespace.
#include "commands/resources/views.hpp"
#include "fuzz_support.hpp"
#include "util/json.hpp"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::pieces(fuzz::as_text(data, size), 3);

  // Label values: read between label=" and the closing quote, with \\, \" and
  // \n undone. A quote or a line break in a value can only come from its
  // escape, and undoing escapes never makes the text longer.
  std::size_t pos = 0;
  while (pos <= p[1].size()) {
    const std::size_t nl = p[1].find('\n', pos);
    const std::string_view line = p[1].substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? p[1].size() + 1 : nl + 1;
    for (const std::string_view label : {"workload", "status", "d", ""}) {
      const auto value = _extract_label(line, label);
      if (!value) continue;
      FUZZ_CHECK(label != "", "a label without a name was found", line, 0);
      FUZZ_CHECK(value->size() <= line.size(), "a label value is longer than its line", line, 0);
      if (value->find('"') != std::string::npos) {
        FUZZ_CHECK(line.find("\\\"") != std::string_view::npos, "a label value holds a quote its line did not escape",
                   line, 0);
      }
      if (value->find('\n') != std::string::npos) {
        FUZZ_CHECK(line.find("\\n") != std::string_view::npos, "a label value holds a line break its line did not escape",
                   line, 0);
      }
    }
  }

  // The metrics answer is a JSON string holding the text.
  std::string literal;
  append_json_string(literal, p[1]);
  JsonDoc metrics, usage;
  metrics.parse(literal);
  usage.parse(p[0]);
  fuzz::check_terminal_safe(render_metrics(usage.root(), metrics.root(), p[2]));
  fuzz::check_terminal_safe(render_metrics(Json(), metrics.root(), p[2]));
  return 0;
}
