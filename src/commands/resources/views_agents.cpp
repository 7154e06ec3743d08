// The agent table and the agent detail view, with the two formatters of the table.
#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/resources/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

// Built once and handed out by reference. The string carries style codes around the dash, so a
// cell holding it has to be measured by pad_into; ljust_into would count the codes as text and pad
// too little.
const std::string& gray_dash() {
  static const std::string DASH = _styled(GRAY, EM_DASH);
  return DASH;
}

// The cells of a large table are written straight into its text: the same
// bytes as ljust and _pad give, without a temporary string per cell.
void fill(std::string& o, std::size_t visible, std::size_t width) {
  // A text already as wide as the column gets no padding and is not cut. The test also guards the
  // subtraction: sizes are unsigned, so 12 - 15 would wrap to a huge count.
  if (visible < width) o.append(width - visible, ' ');
}
void ljust_into(std::string& o, std::string_view text, std::size_t width) {
  o += text;
  fill(o, cp_len(text), width);
}
void pad_into(std::string& o, std::string_view text, std::size_t width) {
  o += text;
  fill(o, visible_len(text), width);
}
void styled_into(std::string& o, std::string_view style, std::string_view text) {
  o += style;
  o += text;
  o += RESET;
}

// Tokens scaled to K or M with one decimal; the caller has ruled out v <= 0.
std::string scaled_tokens(double v) {
  // 1234567 gives "1.2M" and 1500 gives "1.5K"; a value under 1000 has no decimals.
  if (v >= 1000000) return fixed(v / 1000000.0, 1) + "M";
  if (v >= 1000) return fixed(v / 1000.0, 1) + "K";
  return fixed(v, 0);
}

}  // namespace

std::string _fmt_tokens(std::int64_t count) {
  if (count <= 0) return gray_dash();
  if (count < 1000) return std::to_string(count);
  return scaled_tokens(static_cast<double>(count));
}

std::string _fmt_tokens(const Json& count) {
  // Unsigned numbers are tested first, since one above INT64_MAX would turn negative in the signed
  // conversion and show as a dash; it is scaled as a double instead.
  if (count.is_number_unsigned()) {
    const auto u = count.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return _fmt_tokens(static_cast<std::int64_t>(u));
    return scaled_tokens(static_cast<double>(u));
  }
  if (count.is_number_integer()) return _fmt_tokens(count.get<std::int64_t>());
  if (count.is_string()) {
    const auto& s = count.get_ref<const std::string&>();
    // The empty test is needed because all_of is true for an empty range. A sign, blank or point
    // also ends here: "+5" and "1.5" give the dash.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return gray_dash();
    }
    // Any 18 digits fit in an int64, whose largest value has 19, so stoll cannot overflow here;
    // longer runs go through a double, which rounds but has the range.
    if (s.size() <= 18) return _fmt_tokens(static_cast<std::int64_t>(std::stoll(s)));
    return scaled_tokens(std::stod(s));
  }
  // Null, floats (whose text form is never all digits), booleans, lists, records.
  return gray_dash();
}

// The finite test comes first because NaN fails each comparison below and would fall through to
// the K form. Precision shrinks as the sum grows: 0.004 gives "<$0.01", 12.5 gives "$12.50", 250
// gives "$250" and 12345 gives "$12.3K".
std::string _fmt_cost(double usd) {
  if (!std::isfinite(usd) || usd <= 0) return gray_dash();
  if (usd < 0.01) return "<$0.01";
  if (usd < 100) return "$" + fixed(usd, 2);
  if (usd < 10000) return "$" + fixed(usd, 0);
  return "$" + fixed(usd / 1000.0, 1) + "K";
}

std::string _fmt_cost(const Json& usd) {
  if (usd.is_number()) return _fmt_cost(usd.get<double>());
  if (usd.is_string()) {
    if (auto d = _to_double(usd.get_ref<const std::string&>())) return _fmt_cost(*d);
  }
  return gray_dash();
}

// ── Agent table ──────────────────────────────────────────────────────────

namespace {

// One table row, its cells already in display form except tokens, which is formatted while the row
// is written. An absent ns or url stays empty and absent bindings or skills hold EM_DASH;
// render_agent_list tests for these marks, so the two must change together. cost may already hold
// style codes.
struct AgentRow {
  std::string ns;
  std::string name;
  std::string letter;
  std::string status;
  const char* status_colour = GRAY;
  std::string uptime;
  std::string model;
  std::string pods;
  std::int64_t tokens = 0;
  std::string cost;
  std::string url;
  std::string bindings;
  std::string skills;
};

// Phases are matched by exact case. The detail view has its own mapping, so "Scheduled" is gray
// here and cyan there.
const char* agent_phase_colour(std::string_view phase) {
  if (phase == "Running") return GREEN;
  if (phase == "Creating" || phase == "Pending") return YELLOW;
  if (phase == "Failed") return RED;
  return GRAY;
}

// Null, a numeric zero and false all count as no pods; text is judged only by being empty, so 0
// gives the dash but "0" and "2/3" are shown.
std::string pods_text(const Json& a) {
  const Json& v = member(a, "pods");
  if (v.is_null() || (v.is_number() && v.get<double>() == 0) || (v.is_boolean() && !v.get<bool>())) {
    return std::string(EM_DASH);
  }
  return _or_dash(safe_text(text_of(v)));
}

double raw_cost(const Json& a) {
  const Json& v = member(a, "costTodayUSD");
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return _to_double(v.get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

AgentRow agent_row(const Json& a) {
  AgentRow r;
  r.ns = _text(a, "namespace");
  r.name = _text(a, "name");
  // An agent without a type counts as a service, as in the filter of render_agent_list; anything
  // but "task" gets "s".
  r.letter = str(a, "type", "service") == "task" ? "t" : "s";
  r.status = _text(a, "phase", EM_DASH);
  r.status_colour = agent_phase_colour(r.status);
  r.uptime = _or_dash(_text(a, "uptime"));
  r.model = _or_dash(_joined(a, "models", ", "));
  r.pods = pods_text(a);
  r.tokens = int_or(a, "tokensToday", 0);
  r.cost = _fmt_cost(raw_cost(a));
  r.url = _text(a, "url");
  r.bindings = _or_dash(_joined(a, "services", ", "));
  r.skills = _or_dash(_skill_names(a));
  return r;
}

// Column width in code points: the longest cell or `least`, the heading's length, whichever is
// greater, plus 2. A longest name of 12 makes the NAME column 14 wide. The field must hold plain
// text, since style codes would be counted.
std::size_t widest(const std::vector<AgentRow>& rows, std::string AgentRow::*field, std::size_t least) {
  std::size_t w = least;
  for (const auto& r : rows) w = std::max(w, cp_len(r.*field));
  return w + 2;
}

}  // namespace

// Filters the agents into rows first, because the choice of optional columns and the widths depend
// on all rows together and must be settled before the heading is written.
std::string render_agent_list(const Json& answer, const std::optional<std::string>& ns,
                              const std::optional<std::string>& type_filter,
                              std::string_view context_ns) {
  std::vector<AgentRow> rows;
  for (const Json& a : _records(answer)) {
    if (type_filter && str(a, "type", "service") != *type_filter) continue;
    rows.push_back(agent_row(a));
  }
  if (rows.empty()) return "No agents found.\n";

  const bool admin_scope = context_ns == "*" || context_ns.empty();
  const bool any_url = std::any_of(rows.begin(), rows.end(), [](const AgentRow& r) { return !r.url.empty(); });
  const bool any_skills =
      std::any_of(rows.begin(), rows.end(), [](const AgentRow& r) { return r.skills != EM_DASH; });
  const bool any_ns = std::any_of(rows.begin(), rows.end(), [](const AgentRow& r) { return !r.ns.empty(); });
  // The namespace column needs all three: no namespace asked for, a context that spans namespaces
  // ("*" or empty), and at least one row that names one.
  const bool show_ns = !ns && admin_scope && any_ns;

  const std::size_t ns_w = show_ns ? widest(rows, &AgentRow::ns, 9) : 0;
  const std::size_t name_w = widest(rows, &AgentRow::name, 4);
  const std::size_t status_w = widest(rows, &AgentRow::status, 6);
  const std::size_t model_w = widest(rows, &AgentRow::model, 5);
  const std::size_t url_w = any_url ? widest(rows, &AgentRow::url, 3) : 0;
  const std::size_t bind_w = widest(rows, &AgentRow::bindings, 8);
  const std::size_t skills_w = any_skills ? widest(rows, &AgentRow::skills, 6) : 0;
  constexpr std::size_t T_W = 4, UPTIME_W = 9, PODS_W = 7, TOKENS_W = 10, COST_W = 9;

  std::string o;
  o.reserve(512 + rows.size() * 160);
  const std::string title_ns = ns ? *ns : admin_scope ? std::string("all namespaces") : std::string(context_ns);
  o += "\n  ";
  o += _styled(std::string(AMBER) + BOLD, "Agents");
  o += "  ";
  o += _styled(DIM, "namespace: " + title_ns);
  o += "\n\n";

  o += "  ";
  o += DIM;
  if (show_ns) o += ljust("NAMESPACE", ns_w);
  o += ljust("NAME", name_w) + " " + ljust("T", T_W) + " " + ljust("STATUS", status_w) + " " +
       ljust("UPTIME", UPTIME_W) + " " + ljust("MODEL", model_w) + " " + ljust("PODS", PODS_W) + " " +
       ljust("TOKENS", TOKENS_W) + " " + ljust("COST", COST_W);
  if (any_url) o += " " + ljust("URL", url_w);
  o += " " + ljust("BINDINGS", bind_w);
  if (any_skills) o += " " + ljust("SKILLS", skills_w);
  o += RESET;
  o += "\n  ";
  o += _styled(GRAY, _rule(ns_w + name_w + T_W + status_w + UPTIME_W + model_w + PODS_W + TOKENS_W + COST_W +
                           url_w + bind_w + skills_w + 15));
  o += '\n';

  for (const auto& r : rows) {
    o += "  ";
    if (show_ns) {
      o += GRAY;
      ljust_into(o, r.ns, ns_w);
      o += RESET;
    }
    // The name is padded after RESET and by its bare length, so the style codes do not enter the
    // count. The status cell does the same.
    styled_into(o, WHITE, r.name);
    fill(o, cp_len(r.name), name_w);
    o += ' ';
    o += GRAY;
    ljust_into(o, r.letter, T_W);
    o += RESET;
    o += ' ';
    styled_into(o, r.status_colour, r.status);
    fill(o, cp_len(r.status), status_w);
    o += ' ';
    ljust_into(o, r.uptime, UPTIME_W);
    o += ' ';
    ljust_into(o, r.model, model_w);
    o += ' ';
    ljust_into(o, r.pods, PODS_W);
    o += ' ';
    pad_into(o, r.tokens == 0 ? gray_dash() : _fmt_tokens(r.tokens), TOKENS_W);
    o += ' ';
    pad_into(o, r.cost, COST_W);
    if (any_url) {
      o += ' ';
      pad_into(o, r.url.empty() ? gray_dash() : r.url, url_w);
    }
    o += ' ';
    pad_into(o, r.bindings == EM_DASH ? gray_dash() : r.bindings, bind_w);
    if (any_skills) {
      o += ' ';
      o += r.skills == EM_DASH ? gray_dash() : r.skills;
    }
    o += '\n';
  }
  o += '\n';
  return o;
}

// ── Agent detail ─────────────────────────────────────────────────────────

namespace {

constexpr std::size_t AGENT_LABEL_W = 18;

const char* detail_phase_colour(std::string_view phase) {
  if (phase == "Running") return GREEN;
  if (phase == "Scheduled") return CYAN;
  return YELLOW;
}

}  // namespace

// The type decides which lines appear: a service has its URL and Pods lines even without data,
// while a task shows its Agent definition if it has one, and its pods while Running or Pending.
std::string render_agent_detail(const Json& a) {
  const std::string type = _text(a, "type", "service");
  const std::string phase = _text(a, "phase", EM_DASH);
  std::string o = "\n  ";
  o += _styled(BOLD, "Agent:");
  o += ' ';
  o += _styled(WHITE, _text(a, "name"));
  o += "  ";
  o += _styled(DIM, "[" + type + "]");
  o += "  ";
  o += _styled(detail_phase_colour(phase), phase);
  o += "  ";
  o += _styled(DIM, "(" + _text(a, "age") + ")");
  o += '\n';

  auto field = [&](std::string_view label, std::string_view value) { o += _field(label, AGENT_LABEL_W, value); };

  const std::string url = _text(a, "url", EM_DASH);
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
    // Either half is enough for the line; a phase without a time stands alone, without the two
    // blanks that part them.
    if (!last_phase.empty() || !last_at.empty()) {
      field("Last run", last_at.empty() ? last_phase : last_phase + "  " + _styled(DIM, last_at));
    }
  }
  field("Tokens today", std::to_string(int_or(a, "tokensToday", 0)));
  if (type == "service" || phase == "Running" || phase == "Pending") {
    // Missing counts read as 0 ready of 1 desired, so such a record shows "0/1".
    field("Pods", std::to_string(int_or(a, "readyPods", 0)) + "/" + std::to_string(int_or(a, "desiredPods", 1)));
  }
  if (const std::string msg = _text(a, "message"); !msg.empty()) field("Message", msg);
  return o;
}

// Each row of SECTIONS names one list of the answer. An empty list leaves out its heading too, so
// an answer without entries gives an empty string.
std::string render_agent_usage(const Json& usage) {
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
    const Json& entries = list(usage, sec.key);
    if (entries.empty()) continue;
    o += "\n  ";
    o += _styled(BOLD, sec.label);
    o += '\n';
    for (const Json& e : entries) {
      o += "    ";
      o += ljust(_text(e, "name"), 28);
      o += ' ';
      o += _or_dash(_text(e, "lastUsedAge"));
      if (sec.shows_user) {
        if (const std::string by = _text(e, "lastUsedBy"); !by.empty()) o += "  " + _styled(GRAY, "by " + by);
      }
      o += '\n';
    }
  }
  return o;
}

}  // namespace kiv
