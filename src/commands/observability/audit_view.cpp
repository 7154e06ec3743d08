/*
 * Turns the platform's audit answers into terminal text or JSON and works out the time sent for
 * --since. The listing makes one table row per entry, with the colour and the detail text both
 * chosen by the event's type. A verification answer is first offered to render_audit_verified, and
 * when that returns nothing the caller prints render_audit_broken instead. The current time is
 * passed in, so the same input gives the same since value.
 */
#include "commands/observability/audit_view.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "commands/observability/render_support.hpp"
#include "util/table.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// Each entry keeps the address of a colour variable, so the colour is read at lookup and not when
// the table is built. Names match exactly, including case.
constexpr std::array<std::pair<std::string_view, const char* const*>, 10> TYPE_COLORS{{
    {"SERVICE_CALL", &GREEN},
    {"POLICY_DENY", &RED},
    {"PASSTHROUGH", &DIM},
    {"EXEC", &YELLOW},
    {"LLM_CALL", &WHITE},
    {"TOOL_CALL", &CYAN},
    {"BUDGET_EXCEEDED", &RED},
    {"GUARD.VIOLATION_ENFORCE", &RED},
    {"GUARD.VIOLATION_AUDIT", &YELLOW},
    {"GUARD.UNAVAILABLE", &DIM},
}};

// A text member cut to n characters (after it was made safe, so the cut
// counts what is shown).
std::string cut(Json event, std::string_view key, std::size_t n, std::string_view def = "") {
  return cp_cut(_text(event, key, def), n);
}

// The first argv element is skipped because it repeats the command: command "git" with argv
// ["git", "log", "-3"] gives "git log -3". strip removes the trailing space left when there are no
// further arguments, and the cut to 120 applies to the joined text.
std::string exec_detail(Json ev) {
  std::string s = _text(ev, "command") + " ";
  bool first = true, more = false;
  for (const Json arg : list(ev, "argv")) {
    if (first) {
      first = false;  // the program itself, already shown as the command
      continue;
    }
    if (more) s += ' ';
    s += _safe(arg);
    more = true;
  }
  return cp_cut(strip(s), 120);
}

// Tool and payload appear only when they are not empty, so a record without them leaves no bare
// label or quotes.
std::string guard_detail(Json ev) {
  std::string s = _text(ev, "binding") + "  " + _text(ev, "where");
  const std::string tool = _text(ev, "tool");
  if (!tool.empty()) s += "  tool=" + tool;
  s += "  " + _text(ev, "label") + "=" + fixed(num_or(ev, "score", 0.0), 4);
  const std::string payload = cut(ev, "payload", 60);
  if (!payload.empty()) s += "  \"" + payload + "\"";
  return s;
}

}  // namespace

std::string_view _audit_type_color(std::string_view type) {
  for (const auto& [name, colour] : TYPE_COLORS)
    if (name == type) return *colour;
  return {};
}

// The type is compared as received, and anything but a string becomes "?", which matches no branch
// and ends in the JSON fallback.
std::string _audit_detail(Json ev) {
  const std::string type = ev.is_object() && ev["type"].is_string() ? std::string(ev["type"].as_string()) : "?";
  if (type == "EXEC") return exec_detail(ev);
  if (type == "SERVICE_CALL" || type == "POLICY_DENY") {
    // A missing `allowed` counts as false, so the record gets the cross rather than passing for an
    // allowed call.
    const std::string mark = bool_or(ev, "allowed", false) ? tick() : cross();
    return _text(ev, "provider") + "  " + _text(ev, "action") + "  " + cut(ev, "resource", 40) + "  " + mark;
  }
  if (type == "PASSTHROUGH") return _text(ev, "method") + " " + _text(ev, "host") + cut(ev, "resource", 40);
  if (type == "LLM_CALL") {
    return _text(ev, "workload") + "  " + _text(ev, "model") + "  in=" + _text(ev, "input_tokens", "0") +
           " out=" + _text(ev, "output_tokens", "0") + "  " + _text(ev, "latency_ms", "0") + "ms";
  }
  if (type == "TOOL_CALL") return _text(ev, "workload") + "  " + _text(ev, "tool_name") + "  " + cut(ev, "tool_input", 60);
  if (type == "BUDGET_EXCEEDED") {
    return _text(ev, "workload") + "  " + _text(ev, "model") + "  " + _text(ev, "tokens_used", "0") + "/" +
           _text(ev, "limit", "0");
  }
  // The prefix test also takes guard types that have no entry in TYPE_COLORS; they get this detail
  // without a colour.
  if (starts_with(type, "GUARD.")) return guard_detail(ev);
  // The display form escapes every control and non-ASCII character, so it
  // is safe for the terminal as it stands.
  return cp_cut(ev.is_object() ? json_display(ev) : std::string("{}"), 80);
}

std::string render_audit_entries(Json answer) {
  const Json entries = list(answer, "entries");
  if (entries.empty()) return styled(DIM, "No audit entries found.") + "\n";
  Table table({
      Column{.width = 5, .right = true},
      Column{.sep = "  ", .pad = false},
      Column{.width = 24, .sep = "  "},
      Column{.sep = "  ", .pad = false, .free_text = true},
  });
  for (const Json e : entries) {
    const Json ev = e["event"];
    const std::string type = ev.is_object() ? _text(ev, "type", "?") : "?";
    // The colour is looked up by the type as received, while the cell shows its safe text.
    const std::string_view raw = ev["type"].is_string() ? ev["type"].as_string() : std::string_view("?");
    table.add({Cell(_safe(e["seq"]), DIM), Cell(fmt_timestamp(_text(e, "timestamp")), DIM),
               Cell(type, _audit_type_color(raw)), Cell(_audit_detail(ev))});
  }
  std::string out;
  table.render_rows(out, TableStyle{.header = false});
  return out;
}

std::string render_audit_json(Json answer) {
  const Json entries = list(answer, "entries");
  return (entries.is_array() ? json_output(entries) : std::string("[]")) + "\n";
}

std::optional<std::string> render_audit_verified(Json answer) {
  // A missing `valid` counts as not valid, so an incomplete answer is not reported as a good
  // chain.
  if (!bool_or(answer, "valid", false)) return std::nullopt;
  const std::int64_t count = int_or(answer, "entries", 0);
  return styled(GREEN, "Chain OK") + " — " + std::to_string(count) + " entries verified, seq 0.." +
         std::to_string(count - 1) + "\n" + "  first: " + _text(answer, "first_timestamp", "?") + "\n" +
         "  latest: " + _text(answer, "last_timestamp", "?") + "\n";
}

std::string render_audit_broken(Json answer) {
  const std::string reason = _text(answer, "reason", "unknown");
  if (has(answer, "first_broken_seq")) {
    return styled(RED, "Chain BROKEN") + " at seq " + _text(answer, "first_broken_seq") + " — " + reason + "\n";
  }
  return styled(RED, "Chain invalid:") + " " + reason + "\n";
}

std::optional<std::string> _since_value(std::string_view since, std::chrono::system_clock::time_point now) {
  if (since.empty() || since.back() != 'h') return std::string(since);
  std::string_view digits = since.substr(0, since.size() - 1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars takes a minus sign itself, so without this check "--5h" would lose one sign above
  // and still parse as -5.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t hours = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hours);
  // Ten thousand years of hours is far inside 64 bits; more cannot be a date.
  constexpr std::int64_t MAX_HOURS = 24LL * 366 * 10000;
  if (ec != std::errc() || end != digits.data() + digits.size() || hours > MAX_HOURS) return std::nullopt;
  if (negative) hours = -hours;

  using namespace std::chrono;
  // At 12:30:45.7 the value "24h" gives 12:30:45 of the day before, as the fraction is dropped
  // first. A negative count such as "-2h" moves the time two hours ahead.
  const sys_seconds at = floor<seconds>(now) - duration_cast<seconds>(std::chrono::hours(hours));
  // Flooring rather than truncating keeps `at - day` from 0 to under 24 hours for times before
  // 1970 too.
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The year check also keeps %04d to four digits, so the 19 characters and the final null fit in
  // `text`.
  if (y < 1 || y > 9999) return std::nullopt;
  const hh_mm_ss<seconds> hms{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return std::string(text);
}

}  // namespace kiv
