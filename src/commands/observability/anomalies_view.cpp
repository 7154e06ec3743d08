/*
 * Turns anomaly records into terminal text: a table of flagged runs, one anomaly in full, and the
 * result of setting recipients. The list and the detail share _fmt_judge, so a verdict reads the
 * same in both. Values from the records are filtered for the terminal before colour is added, as
 * the filter must not touch the colour sequences.
 */
#include "commands/observability/anomalies_view.hpp"

#include <array>
#include <utility>

#include "commands/observability/render_support.hpp"
#include "util/table.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

// Holds the address of each colour variable rather than its value, so a lookup reads whatever the
// variable holds at that moment.
constexpr std::array<std::pair<std::string_view, const char* const*>, 4> _ANOMALY_VERDICT_COLORS{{
    {"alert", &RED},
    {"noop", &GREEN},
    {"pending", &YELLOW},
    {"failed", &RED},
}};

// The judge field of a list row: the summary padded to 36 characters in
// which its colour sequences count too (the table's own padding would let
// them count zero).
constexpr std::size_t JUDGE_FIELD = 36;

// A detail label in bold, followed by blanks so that values start in column 13.
std::string label(std::string_view text) {
  // Measured on the plain text, before the bold sequences are added. "Run:" has 4 characters and
  // gets 8 blanks; a label of 12 or more gets none.
  const std::size_t n = cp_len(text);
  return styled(BOLD, text) + std::string(n < 12 ? 12 - n : 0, ' ');
}

std::string joined(Json j, std::string_view key, std::string_view sep) {
  std::string s;
  // A flag rather than a test for an empty `s`, so that an empty first value is still followed by
  // a separator.
  bool first = true;
  for (const Json v : list(j, key)) {
    if (!first) s.append(sep);
    first = false;
    s.append(_safe(v));
  }
  return s;
}

}  // namespace

const char* _anomaly_verdict_color(std::string_view verdict) {
  for (const auto& [name, colour] : _ANOMALY_VERDICT_COLORS)
    if (name == verdict) return *colour;
  return WHITE;
}

// Gives one of three forms: an em dash when there is nothing to tell, "skipped" with the reason
// when the judge did not run, or the verdict in its colour followed by the judge's name.
std::string _fmt_judge(Json judge) {
  if (!judge.is_object() || judge.empty()) return styled(DIM, EM_DASH);
  const Json verdict = judge["verdict"];
  if (verdict.is_null()) {
    const Json reason_v = judge["reason"];
    const std::string_view reason = reason_v.is_string() ? reason_v.as_string() : std::string_view{};
    // A null verdict counts as skipped only when the reason says so; any other reason, or one that
    // is not a string, shows the em dash.
    if (!starts_with(reason, "judge_skipped")) return styled(DIM, EM_DASH);
    const std::size_t colon = reason.find(':');
    // "judge_skipped: no baseline" gives "no baseline". Without a colon the whole reason is shown.
    const std::string why = strip(colon == std::string_view::npos ? reason : reason.substr(colon + 1));
    return styled(YELLOW, "skipped") + "  " + styled(DIM, safe_text(why));
  }
  const std::string shown = _safe(verdict);
  // A verdict that is not a string is still shown, in white, and as_string is never called on it.
  const char* colour = verdict.is_string() ? _anomaly_verdict_color(verdict.as_string()) : WHITE;
  return styled(colour, shown) + "  " + styled(DIM, _text(judge, "name"));
}

Json _anomaly_records(Json answer) {
  if (answer.is_array()) return answer;
  return list(answer, "items");
}

std::string render_anomaly_list(Json records) {
  if (records.empty()) return styled(DIM, "No anomalies recorded yet.") + "\n";
  Table table({
      Column{.header = "RUN", .width = 40},
      Column{.header = "TEMPLATE", .width = 20},
      Column{.header = "WHEN", .width = 20},
      Column{.header = "JUDGE", .width = 28, .pad = false},
      Column{.header = "REASONS", .pad = false, .pad_header = false, .free_text = true},
  });
  for (const Json r : records) {
    std::string judge = _fmt_judge(r["judge"]);
    // The JUDGE column has padding switched off, so these blanks are the only ones it gets. A
    // summary of 30 code points gets 6; one of 36 or more is left as it is.
    if (const std::size_t n = cp_len(judge); n < JUDGE_FIELD) judge.append(JUDGE_FIELD - n, ' ');
    // The cuts match the widths of the RUN and TEMPLATE columns, so a long value cannot push the
    // later columns out of line.
    table.add({cp_cut(_text(r, "run_id", "?"), 40), cp_cut(_text_or(r, "template", "?"), 20),
               fmt_timestamp(_text(r, "completed_at")), std::move(judge), joined(r["diff"], "reasons", ", ")});
  }
  return table.render(TableStyle{.header_style = BOLD, .rule = false}, 0);
}

std::string render_anomaly(Json record) {
  const Json diff = record["diff"];
  std::string o;
  o += label("Run:") + _text(record, "run_id", "?") + "\n";
  o += label("Template:") + _text(record, "template", "?") + "\n";
  o += label("Namespace:") + _text(record, "namespace", "?") + "\n";
  o += label("Phase:") + _text(record, "phase", "?") + "\n";
  o += label("Completed:") + _text(record, "completed_at", "?") + "\n";
  // A record without a diff, or without this flag, reads "no".
  o += label("Anomalous:") + (bool_or(diff, "anomalous", false) ? "yes" : "no") + "\n";
  if (const Json reasons = list(diff, "reasons"); !reasons.empty()) {
    o += styled(BOLD, "Reasons:") + "\n";
    for (const Json r : reasons) o += "  - " + _safe(r) + "\n";
  }
  // "Novel hosts:" already fills the 12 columns of label(), which would add no blank, so the gap
  // is written out here. The line is dropped when the list is empty.
  if (!list(diff, "novel_hosts").empty())
    o += styled(BOLD, "Novel hosts:") + "    " + joined(diff, "novel_hosts", ", ") + "\n";
  if (!list(diff, "novel_tools").empty())
    o += styled(BOLD, "Novel tools:") + "    " + joined(diff, "novel_tools", ", ") + "\n";
  if (const Json dims = list(diff, "anomalous_dimensions"); !dims.empty()) {
    o += styled(BOLD, "Anomalous dimensions:") + "\n";
    for (const Json d : dims) {
      o += "  " + ljust(_text(d, "name", EM_DASH), 28) + "  current=" + _text(d, "current", EM_DASH) +
           "  μ=" + _text(d, "mean", EM_DASH) + "  σ=" + _text(d, "std", EM_DASH) + "  z=" + _text(d, "z", EM_DASH) +
           "\n";
    }
  }
  o += label("Judge:") + _fmt_judge(record["judge"]) + "\n";
  return o;
}

// Pieces are stripped and empty ones dropped, so "ops, ,dev," gives "ops" and "dev". After a
// trailing comma `start` equals the length, which substr accepts, and the last piece is simply
// empty.
std::vector<std::string> _split_recipients(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string piece = strip(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string render_recipients(Json answer, bool cleared, std::string_view asked_ns) {
  // The namespace in the answer wins, then the one asked for, then "?".
  std::string ns = _text(answer, "namespace");
  if (ns.empty()) ns = asked_ns.empty() ? std::string("?") : safe_text(asked_ns);
  if (cleared) return styled(YELLOW, "Cleared recipients for namespace " + ns + ".") + "\n";
  std::string o = styled(GREEN, "Recipients updated for namespace " + ns + ":") + "\n";
  for (const Json r : list(answer, "recipients")) o += "  - " + _safe(r) + "\n";
  return o;
}

}  // namespace kiv
