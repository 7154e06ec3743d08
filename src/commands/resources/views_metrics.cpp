// Gateway metrics: the usage summary joined with the gateway's Prometheus
// counters, per workload.
#include <cmath>
#include <map>

#include "commands/common/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

std::optional<std::string> _extract_label(std::string_view line, std::string_view label) {
  // The label set between the braces is read pair by pair, so a name is only
  // ever matched whole: `parent_workload` is not `workload`, and a value
  // that holds `workload="` is no label at all.
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  const auto is_name = [](char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
  };
  std::size_t i = line.find('{');
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  for (;;) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t name_at = i;
    while (i < line.size() && is_name(line[i], i == name_at)) ++i;
    const std::string_view name = line.substr(name_at, i - name_at);
    if (name.empty()) return std::nullopt;
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    ++i;
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    ++i;
    std::string value;
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        value.push_back(line[i] == 'n' ? '\n' : line[i]);
      } else {
        value.push_back(line[i]);
      }
      ++i;
    }
    // A value cut short by the end of the line counts up to there.
    if (name == label) return value;
    if (i >= line.size()) return std::nullopt;
    ++i;  // the closing quote
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size() || line[i] != ',') return std::nullopt;
    ++i;
  }
}

namespace {

struct Samples {
  // Keyed by the workload name as sent; std::string orders by byte, which
  // for UTF-8 is code-point order.
  std::map<std::string, double> requests, errors, latency_sum, latency_count;
};

// The last blank-separated field of the line.
std::string_view last_field(std::string_view line) {
  constexpr std::string_view BLANKS = " \t\r\f\v";
  const std::size_t end = line.find_last_not_of(BLANKS);
  if (end == std::string_view::npos) return {};
  const std::size_t blank = line.find_last_of(BLANKS, end);
  const std::size_t begin = blank == std::string_view::npos ? 0 : blank + 1;
  return line.substr(begin, end + 1 - begin);
}

void read_samples(std::string_view text, Samples& s) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

    std::map<std::string, double>* into = nullptr;
    bool whole = true;
    if (starts_with(line, "kiv_llm_requests_total{")) {
      const auto status = _extract_label(line, "status");
      if (status == "ok") {
        into = &s.requests;
      } else if (status == "error") {
        into = &s.errors;
      }
    } else if (starts_with(line, "kiv_llm_request_duration_seconds_sum{")) {
      into = &s.latency_sum;
      whole = false;
    } else if (starts_with(line, "kiv_llm_request_duration_seconds_count{")) {
      into = &s.latency_count;
    }
    if (into == nullptr) continue;

    const auto workload = _extract_label(line, "workload");
    if (!workload || workload->empty()) continue;
    const auto value = _to_double(last_field(line));
    if (!value || !std::isfinite(*value)) continue;
    (*into)[*workload] += whole ? std::trunc(*value) : *value;
  }
}

// Token counts of the metrics table: 2.0M, 1.5K, or the number as sent.
std::string metric_tokens(Json v) {
  const double d = v.as_double();
  if (d >= 1000000) return fixed(d / 1000000.0, 1) + "M";
  if (d >= 1000) return fixed(d / 1000.0, 1) + "K";
  return text_of(v);
}

// A count as digits. The sums of truncated samples are whole; adding 0.0
// turns a negative zero into a plain 0.
std::string count_text(double v) { return fixed(v + 0.0, 0); }

}  // namespace

std::string render_metrics(Json usage, Json metrics, std::string_view context_ns) {
  const Json by_workload = usage["usageByWorkload"];
  Samples s;
  if (metrics.is_string()) read_samples(metrics.as_string(), s);

  // Workload -> its usage tokens (null when the usage summary has none).
  std::map<std::string, Json> workloads;
  for (const auto& m : by_workload.items()) workloads[std::string(m.key)] = m.value;
  for (const auto& [name, n] : s.requests) workloads.emplace(name, Json());
  if (workloads.empty()) return "No metrics available yet.\n";

  auto lookup = [](const std::map<std::string, double>& m, const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  Table table({
      {.header = "WORKLOAD", .width = 22},
      {.header = "TOKENS TODAY", .width = 14},
      {.header = "REQUESTS", .width = 10},
      {.header = "ERRORS", .width = 8},
      {.header = "AVG LATENCY", .pad = false, .pad_header = false},
  });
  for (const auto& [name, tokens] : workloads) {
    const bool has_tokens = tokens.is_number() && tokens.as_double() != 0;
    const double errors = lookup(s.errors, name);
    const double count = lookup(s.latency_count, name);
    table.add({
        {safe_text(name), WHITE},
        has_tokens ? metric_tokens(tokens) : styled(GRAY, EM_DASH),
        count_text(lookup(s.requests, name)),
        errors > 0 ? styled(RED, count_text(errors)) : styled(GRAY, "0"),
        count > 0 ? fixed(lookup(s.latency_sum, name) / count, 1) + "s" : styled(GRAY, EM_DASH),
    });
  }
  std::string o = "\n  ";
  o += heading("Metrics");
  o += "  ";
  o += styled(DIM, "namespace: " + safe_text(context_ns));
  o += "\n\n";
  o += table.render(COLOURED_TABLE, 70);
  o += '\n';
  return o;
}

}  // namespace kiv
