#pragma once
// Pure renderers of the `kiv get` views of the kinds that only this family
// shows (a noun's views are in its folder): platform JSON in, the exact text
// to print out. Nothing here reads the clock, the environment or the terminal;
// the handlers in get.cpp pass in what a view needs (the namespace, the type
// word as typed) and print the result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/table.hpp"

namespace kiv {

// ── Formatters of the agent table ────────────────────────────────────────

// Token counts: "—" (gray) for nothing, 1.5K, 2.5M, or the digits. The JSON
// form takes a value as the platform sent it; only whole non-negative
// integers and all-digit texts count.
std::string _fmt_tokens(std::int64_t count);
std::string _fmt_tokens(Json count);

// US-dollar amounts: "—" (gray) for nothing, "<$0.01", $12.00, $150, $12.3K.
std::string _fmt_cost(double usd);
std::string _fmt_cost(Json usd);

// ── Agents ───────────────────────────────────────────────────────────────

// The agent table. `ns` is the -n value when given; `type_filter` the --type
// value; `context_ns` the active context's namespace (title and the
// NAMESPACE column's rule).
std::string render_agent_list(Json answer, const std::optional<std::string>& ns,
                              const std::optional<std::string>& type_filter,
                              std::string_view context_ns);

// The same table built one agent at a time, for a list read as it arrives:
// only the cells are kept, not the records.
class AgentList {
 public:
  AgentList(const std::optional<std::string>& ns, const std::optional<std::string>& type_filter);
  void add(Json agent);
  // The whole view into `out`, handed to `flush` (which empties it) in blocks
  // as it grows; the last piece stays in `out`.
  void write(std::string_view context_ns, std::string& out, const std::function<void(std::string&)>& flush);

 private:
  std::optional<std::string> ns_;
  std::optional<std::string> type_filter_;
  Table table_;
  bool any_url_ = false, any_skills_ = false, any_ns_ = false;
};

// The agent detail up to its usage sections (title and field lines).
std::string render_agent_detail(Json agent);

// The usage sections that follow the fields; empty when there are none. The
// closing empty line of the view is not part of it.
std::string render_agent_usage(Json usage);

// ── Model providers, providers, secrets, model bindings, guards ──────────

// `type_word` is the type word as typed, lower-cased ("No {type} found.").
std::string render_model_provider_list(Json answer);
std::string render_provider_list(Json answer, std::string_view type_word);
std::string render_secret_list(Json answer, std::string_view type_word);
std::string render_model_binding_list(Json answer, std::string_view type_word);
std::string render_guard_list(Json answer, std::string_view type_word);

std::string render_model_provider_detail(Json mp);
std::string render_provider_detail(Json provider);
std::string render_secret_detail(Json secret);
std::string render_model_binding_detail(Json binding);

// ── Files ────────────────────────────────────────────────────────────────

std::string render_file_list(Json answer);
std::string render_file_detail(Json file, std::string_view name);

// ── Gateway metrics ──────────────────────────────────────────────────────

// The value of the label named exactly `label` in a Prometheus sample
// line's label set (`parent_workload` is another label than `workload`),
// escapes undone; nothing when the line has no such label.
std::optional<std::string> _extract_label(std::string_view line, std::string_view label);

// The metrics table from the /usage answer and the /prometheus-metrics
// answer (either may be null when its call failed).
std::string render_metrics(Json usage, Json metrics, std::string_view context_ns);

}  // namespace kiv
