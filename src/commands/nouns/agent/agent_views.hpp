#pragma once
// What `kiv get` shows of an Agent: the agent table (whole or built one agent
// at a time as the list arrives) with its two formatters, the agent detail
// and the usage sections that end it. Pure renderers: platform JSON in, the
// exact text to print out; the callers pass in what a view needs (the -n and
// --type values, the context's namespace).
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

}  // namespace kiv
