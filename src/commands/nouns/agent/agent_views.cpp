// The agent table and the agent detail view, with the two formatters of the table.
#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/common/view_support.hpp"
#include "commands/nouns/agent/agent_views.hpp"

namespace kiv {

namespace {

// Styled on the first call and kept: whatever styled() gives then is the dash for the rest of the
// process.
const std::string& gray_dash() {
  static const std::string DASH = styled(GRAY, EM_DASH);
  return DASH;
}

// Tokens scaled to K or M with one decimal; the caller has ruled out v <= 0.
std::string scaled_tokens(double v) {
  // The larger unit is tested first: 2500000 gives "2.5M", 1500 gives "1.5K".
  if (v >= 1000000) return fixed(v / 1000000.0, 1) + "M";
  if (v >= 1000) return fixed(v / 1000.0, 1) + "K";
  return fixed(v, 0);
}

// Empty text is not a number here, and a sign, a point or a space rules the text out too. The
// plain range test does not depend on the locale and takes negative char values without harm.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Skill names of an agent, each handed to `put`: texts as they are, records
// by their `name`, empty names dropped.
template <class Put>
void each_skill_name(Json skills, Put put) {
  for (const Json v : skills) {
    // Declared outside the conditional because n may view it: a temporary would be gone before put
    // reads the name. The view handed to put holds only for that call.
    std::string named;
    const std::string_view n = v.is_string() ? v.as_string() : std::string_view(named = str(v, "name"));
    if (!n.empty()) put(n);
  }
}
// The names made safe and joined with ", ": into a table's cell, or as a
// string.
void _append_skill_list(Table& t, Json skills) {
  bool first = true;
  each_skill_name(skills, [&](std::string_view n) {
    if (!first) t.append(", ");
    first = false;
    t.append_safe(n);
  });
}
std::string _skill_names(Json agent) {
  std::string s;
  each_skill_name(agent["skills"], [&](std::string_view n) {
    if (!s.empty()) s.append(", ");
    append_safe_text(s, n);
  });
  return s;
}

}  // namespace

// Below 1000 the exact digits are shown: 999 stays "999", while 1000 becomes "1.0K". Ruling out
// zero and less here is what scaled_tokens relies on.
std::string _fmt_tokens(std::int64_t count) {
  if (count <= 0) return gray_dash();
  if (count < 1000) return std::to_string(count);
  return scaled_tokens(static_cast<double>(count));
}

std::string _fmt_tokens(Json count) {
  switch (count.kind()) {
    case Json::Kind::Int: return _fmt_tokens(count.as_int());
    case Json::Kind::Uint: return scaled_tokens(static_cast<double>(count.as_uint()));
    case Json::Kind::BigNumber:
    case Json::Kind::String: {
      const std::string_view s = count.as_string();
      if (!all_digits(s)) return gray_dash();
      // The largest signed 64-bit integer has 19 digits, so a text of up to 18 fits stoll. Longer
      // ones go through a double, whose rounding does not matter when one decimal of a scaled
      // value is shown.
      if (s.size() <= 18) return _fmt_tokens(static_cast<std::int64_t>(std::stoll(std::string(s))));
      return scaled_tokens(std::stod(std::string(s)));
    }
    default:
      // Null, floats (whose text form is never all digits), booleans, lists, records.
      return gray_dash();
  }
}

// The finite test comes first because NaN fails every comparison below and would fall through to
// the last line. The steps give 0.004 as "<$0.01", 12 as "$12.00", 150 as "$150" and 12345 as
// "$12.3K".
std::string _fmt_cost(double usd) {
  if (!std::isfinite(usd) || usd <= 0) return gray_dash();
  if (usd < 0.01) return "<$0.01";
  if (usd < 100) return "$" + fixed(usd, 2);
  if (usd < 10000) return "$" + fixed(usd, 0);
  return "$" + fixed(usd / 1000.0, 1) + "K";
}

std::string _fmt_cost(Json usd) {
  if (usd.is_number()) return _fmt_cost(usd.as_double());
  if (usd.is_string()) {
    if (auto d = _to_double(usd.as_string())) return _fmt_cost(*d);
  }
  // Reached by text that does not parse as a number and by every kind that is neither number nor
  // text.
  return gray_dash();
}

// ── Agent table ──────────────────────────────────────────────────────────

namespace {

// Matches the phase exactly as the cell shows it; the dash that stands for a missing phase falls
// to gray with the unknown ones.
const char* agent_phase_colour(std::string_view phase) {
  if (phase == "Running") return GREEN;
  if (phase == "Creating" || phase == "Pending") return YELLOW;
  if (phase == "Failed") return RED;
  return GRAY;
}

// Null, a zero number and false all mean no pods and give the plain dash, not the gray one used
// for tokens and cost.
std::string pods_text(Json v) {
  if (v.is_null() || (v.is_number() && v.as_double() == 0) || (v.is_bool() && !v.as_bool())) {
    return std::string(EM_DASH);
  }
  return _or_dash(safe_text(text_of(v)));
}

// A missing or unreadable cost becomes 0, which _fmt_cost then shows as the gray dash.
double raw_cost(Json v) {
  if (v.is_number()) return v.as_double();
  if (v.is_string()) return _to_double(v.as_string()).value_or(0.0);
  return 0.0;
}

// The raw tokens (digit text parsed, numbers truncated toward zero) through
// _fmt_tokens; values beyond 64-bit signed integers are read whole.
std::string token_text(Json t) {
  // These kinds are taken out before int_or because they may not fit a signed 64-bit integer;
  // _fmt_tokens(Json) reads them from their own form.
  if (t.kind() == Json::Kind::Uint || t.kind() == Json::Kind::BigNumber ||
      (t.is_string() && all_digits(t.as_string()))) {
    return _fmt_tokens(t);
  }
  const std::int64_t n = int_or(t, 0);
  return n == 0 ? gray_dash() : _fmt_tokens(n);
}

// The table's columns, every optional one included; those that stay empty
// are hidden once every row is in.
enum AgentColumn : std::size_t { NS_COL, NAME_COL, T_COL, STATUS_COL, UPTIME_COL, MODEL_COL, PODS_COL, TOKENS_COL,
                                 COST_COL, URL_COL, BINDINGS_COL, SKILLS_COL };

// The order must follow AgentColumn and the order in which AgentList::add fills its cells: write()
// hides columns by their enum position, so a column moved in one place alone would hide or fill
// the wrong one.
std::vector<Column> agent_columns() {
  return {{.header = "NAMESPACE", .width = 9, .fit = true, .extra = 2},
          {.header = "NAME", .width = 4, .fit = true, .extra = 2, .sep = ""},
          {.header = "T", .width = 4},
          {.header = "STATUS", .width = 6, .fit = true, .extra = 2},
          {.header = "UPTIME", .width = 9},
          {.header = "MODEL", .width = 5, .fit = true, .extra = 2},
          {.header = "PODS", .width = 7},
          {.header = "TOKENS", .width = 10},
          {.header = "COST", .width = 9},
          {.header = "URL", .width = 3, .fit = true, .extra = 2, .free_text = true},
          {.header = "BINDINGS", .width = 8, .fit = true, .extra = 2, .free_text = true},
          {.header = "SKILLS", .width = 6, .fit = true, .extra = 2, .pad = false, .free_text = true}};
}

}  // namespace

// The table starts with every column, since whether an optional one is needed is known only after
// the last agent; write() hides the unused ones.
AgentList::AgentList(const std::optional<std::string>& ns, const std::optional<std::string>& type_filter)
    : ns_(ns), type_filter_(type_filter), table_(agent_columns()) {}

namespace {

// The members a row reads, found in one pass over each record.
enum AgentField : std::size_t {
  F_TYPE, F_NS, F_NAME, F_PHASE, F_UPTIME, F_MODELS, F_PODS, F_TOKENS, F_COST, F_URL, F_SERVICES, F_SKILLS, AGENT_FIELDS
};
// Parallel to AgentField: the value of key i lands in f[i]. The array takes its size from
// AGENT_FIELDS, so a field added to the enum without its key still compiles and leaves an empty
// key at the end.
constexpr std::string_view AGENT_KEYS[AGENT_FIELDS] = {
    "type", "namespace", "name", "phase", "uptime", "models", "pods", "tokensToday", "costTodayUSD", "url", "services",
    "skills"};

}  // namespace

void AgentList::add(Json a) {
  Json f[AGENT_FIELDS];
  a.members(AGENT_KEYS, f);
  // An agent without a type counts as a service. The filter returns before begin_row, so an agent
  // it drops leaves no row and has no say in which optional columns are shown.
  const std::string type = text_of(f[F_TYPE], "service");
  if (type_filter_ && type != *type_filter_) return;
  table_.begin_row();
  // A cell left empty by the platform reads as a dash: gray where the table
  // marks an absent value, plain where it never had a colour.
  auto or_dash = [&](std::string_view dash) {
    if (table_.cell_so_far().empty()) table_.append(dash);
  };

  _append_or(table_, f[F_NS]);
  // Read while the cell is still open. This column gets no dash: an agent without a namespace
  // leaves it empty.
  any_ns_ = any_ns_ || !table_.cell_so_far().empty();
  table_.end_cell(GRAY);

  _append_or(table_, f[F_NAME]);
  table_.end_cell(WHITE, false);

  table_.cell(type == "task" ? "t" : "s", GRAY);

  _append_or(table_, f[F_PHASE], EM_DASH);
  table_.end_cell(agent_phase_colour(table_.cell_so_far()), false);

  _append_or(table_, f[F_UPTIME]);
  or_dash(EM_DASH);
  table_.end_cell();

  _append_items(table_, f[F_MODELS], ", ");
  or_dash(EM_DASH);
  table_.end_cell();

  table_.cell(pods_text(f[F_PODS]));
  table_.cell(token_text(f[F_TOKENS]));
  table_.cell(_fmt_cost(raw_cost(f[F_COST])));

  _append_or(table_, f[F_URL]);
  // The flag must be set before or_dash runs, otherwise the dash itself would count as a URL and
  // the column would never be hidden. The skills cell below keeps the same order.
  any_url_ = any_url_ || !table_.cell_so_far().empty();
  or_dash(gray_dash());
  table_.end_cell();

  _append_items(table_, f[F_SERVICES], ", ");
  or_dash(gray_dash());
  table_.end_cell();

  _append_skill_list(table_, f[F_SKILLS]);
  any_skills_ = any_skills_ || !table_.cell_so_far().empty();
  or_dash(gray_dash());
  table_.end_cell();
}

void AgentList::write(std::string_view context_ns, std::string& o, const std::function<void(std::string&)>& flush) {
  if (table_.rows() == 0) {
    o += "No agents found.\n";
    return;
  }
  // A context namespace of "*" or none at all means the whole cluster. NAMESPACE stays only in
  // that scope, without -n, and when some agent named one; with -n team-a the title already says
  // it.
  const bool admin_scope = context_ns == "*" || context_ns.empty();
  // The optional columns are left out of the table altogether.
  if (ns_ || !admin_scope || !any_ns_) table_.hide(NS_COL);
  if (!any_url_) table_.hide(URL_COL);
  if (!any_skills_) table_.hide(SKILLS_COL);

  const std::string title_ns = ns_ ? safe_text(*ns_) : admin_scope ? std::string("all namespaces") : safe_text(context_ns);
  o += "\n  ";
  o += heading("Agents");
  o += "  ";
  o += styled(DIM, "namespace: " + title_ns);
  o += "\n\n";
  // The title lines are already in o, so they leave with the first block flushed. What is in o
  // after the last flush, with the closing newline, is for the caller to print.
  table_.render(o, COLOURED_TABLE, table_.total_width() + 15, flush);
  o += '\n';
}

// For an answer already held whole. The flush does nothing, so the blocks pile up in o and the
// full text is returned.
std::string render_agent_list(Json answer, const std::optional<std::string>& ns,
                              const std::optional<std::string>& type_filter, std::string_view context_ns) {
  AgentList list(ns, type_filter);
  for (const Json a : _records(answer)) list.add(a);
  std::string o;
  list.write(context_ns, o, [](std::string&) {});
  return o;
}

// ── Agent detail ─────────────────────────────────────────────────────────

namespace {

constexpr std::size_t AGENT_LABEL_W = 18;

// Separate from the table's colours: here Scheduled has its own, and whatever is not listed,
// Failed and the dash included, is yellow.
const char* detail_phase_colour(std::string_view phase) {
  if (phase == "Running") return GREEN;
  if (phase == "Scheduled") return CYAN;
  return YELLOW;
}

}  // namespace

std::string render_agent_detail(Json a) {
  const std::string type = _text(a, "type", "service");
  const std::string phase = _text(a, "phase", EM_DASH);
  std::string o = "\n  ";
  o += styled(BOLD, "Agent:");
  o += ' ';
  o += styled(WHITE, _text(a, "name"));
  o += "  ";
  o += styled(DIM, "[" + type + "]");
  o += "  ";
  o += styled(detail_phase_colour(phase), phase);
  o += "  ";
  o += styled(DIM, "(" + _text(a, "age") + ")");
  o += '\n';

  auto field = [&](std::string_view label, std::string_view value) { o += field_line(label, AGENT_LABEL_W, value); };

  const std::string url = _text(a, "url", EM_DASH);
  // A service shows its URL line even when it is only a dash; an agent of another type shows it
  // only when there is a URL.
  if (type == "service" || url != EM_DASH) field("URL", url);
  field("Namespace", _text(a, "namespace"));
  if (type == "task") {
    if (const std::string def = _text(a, "agentDefinition"); !def.empty()) field("Agent Def", def);
  }
  field("Models", _joined(a, "models", ", "));
  field("Providers", _joined(a, "services", ", "));
  if (const std::string skills = _skill_names(a); !skills.empty()) field("Skills", skills);
  if (const std::string schedule = _text(a, "schedule"); !schedule.empty()) {
    field("Schedule", schedule);
    const std::string last_phase = _text(a, "lastRunPhase");
    const std::string last_at = fmt_timestamp(_text(a, "lastRunAt"));
    // The last run is looked at only for an agent with a schedule, and either half is enough for
    // the line. Without a time the phase stands alone, with no trailing gap.
    if (!last_phase.empty() || !last_at.empty()) {
      field("Last run", last_at.empty() ? last_phase : last_phase + "  " + styled(DIM, last_at));
    }
  }
  field("Tokens today", int_text(a, "tokensToday", 0));
  if (type == "service" || phase == "Running" || phase == "Pending") {
    // Missing counts read as none ready of one wanted, "0/1". The line is left out for an agent
    // that is not a service and is neither running nor pending.
    field("Pods", int_text(a, "readyPods", 0) + "/" + int_text(a, "desiredPods", 1));
  }
  if (const std::string msg = _text(a, "message"); !msg.empty()) field("Message", msg);
  return o;
}

// Driven by the SECTIONS table, so a new section is one more row there. A section without entries
// prints no heading, and when none has entries the result is empty.
std::string render_agent_usage(Json usage) {
  struct Section {
    std::string_view label;
    std::string_view key;
    bool shows_user;
  };
  static constexpr Section SECTIONS[] = {
      {"Model providers used", "modelProviders", false},
      {"Providers used", "providers", false},
      {"Secrets used", "secrets", true},
  };
  std::string o;
  for (const auto& sec : SECTIONS) {
    const Json entries = list(usage, sec.key);
    if (entries.empty()) continue;
    o += "\n  ";
    o += styled(BOLD, sec.label);
    o += '\n';
    for (const Json e : entries) {
      o += "    ";
      o += ljust(_text(e, "name"), 28);
      // Added outside the padding, so a name that fills all 28 places is still set apart from its
      // age.
      o += ' ';
      o += _or_dash(_text(e, "lastUsedAge"));
      if (sec.shows_user) {
        if (const std::string by = _text(e, "lastUsedBy"); !by.empty()) o += "  " + styled(GRAY, "by " + by);
      }
      o += '\n';
    }
  }
  return o;
}

}  // namespace kiv
