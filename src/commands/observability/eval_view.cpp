/*
 * Builds the terminal text for evals: the list, one eval in detail, and the lines printed while a
 * triggered run is followed. The falsy test decides where a dash stands for a value and which
 * optional lines are left out, and result_colour keeps Pass and Fail coloured alike in the tables
 * and the detail view. During a wait the caller prints the triggered line, then one line per phase
 * change, and the outcome or the timeout text at the end unless Ctrl-C stops it.
 */
#include "commands/observability/eval_view.hpp"

#include "commands/observability/render_support.hpp"
#include "util/table.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

constexpr std::size_t LABEL_WIDTH = 24;

// Numbers count as falsy only when they equal zero, so 0 and 0.0 both do, while the string "0"
// does not. A BigNumber is taken as present without being converted to a double.
bool falsy(Json v) {
  switch (v.kind()) {
    case Json::Kind::Null: return true;
    case Json::Kind::Bool: return !v.as_bool();
    case Json::Kind::String: return v.as_string().empty();
    case Json::Kind::Array:
    case Json::Kind::Object: return v.empty();
    case Json::Kind::BigNumber: return false;
    default: return v.as_double() == 0.0;
  }
}

bool is_text(Json v, std::string_view text) { return v.is_string() && v.as_string() == text; }

// Pass green, Fail red, anything else `other`.
std::string_view result_colour(Json result, std::string_view other) {
  if (is_text(result, "Pass")) return GREEN;
  if (is_text(result, "Fail")) return RED;
  return other;
}

std::string field(std::string_view label, std::string_view value) {
  return field_line(label, LABEL_WIDTH, value);
}

std::string fixture_table(Json fixtures) {
  Table table({
      Column{.header = "FIXTURE", .width = 7, .fit = true, .extra = 2},
      Column{.header = "SCORE", .width = 8},
      Column{.header = "RESULT", .width = 8},
      Column{.header = "SEVERITY", .width = 10},
      Column{.header = "MESSAGE", .pad = false, .pad_header = false, .free_text = true},
  });
  for (const Json f : fixtures) {
    const Json result = f["result"];
    // A score of 0 shows as a dash, as an absent one does. The message is cut to 60 characters
    // after _text has made it safe, so the cut counts what is shown.
    table.add({Cell(_text(f, "fixture"), WHITE), _dash(f["score"]), Cell(_dash(result), result_colour(result, GRAY)),
               Cell(_dash(f["severity"]), GRAY), Cell(cp_cut(_text(f, "message"), 60), GRAY)});
  }
  // The first column is fitted to its content, so its width is read after the rows are in.
  return table.render(COLOURED_TABLE, table.width(0) + 56);
}

}  // namespace

std::string _dash(Json v) { return falsy(v) ? std::string(EM_DASH) : _safe(v); }

Json _eval_records(Json answer) {
  if (answer.is_array()) return answer;
  return list(answer, "items");
}

std::string render_eval_list(Json records) {
  if (records.empty()) return "No evals found.\n";
  Table table({
      Column{.header = "NAME", .width = 4, .fit = true, .extra = 2},
      Column{.header = "TARGET", .width = 8, .fit = true, .extra = 2},
      Column{.header = "SCORE", .width = 8},
      Column{.header = "PASS/TOTAL", .width = 12},
      Column{.header = "RESULT", .width = 8},
      Column{.header = "LAST-RUN", .pad = false, .pad_header = false},
  });
  for (const Json e : records) {
    const Json result = e["lastResult"];
    // The 19 characters kept below are the length of YYYY-MM-DDTHH:MM:SS, so a fraction or zone
    // after the seconds is dropped.
    const std::string last_run = _text(e, "lastRunAt");
    // The counts take "0" as their default instead of going through _dash, so an eval with no
    // passing fixtures reads "0/5" and not a dash.
    table.add({Cell(_text(e, "name"), WHITE), _dash(e["targetAgent"]), _dash(e["lastScore"]),
               _text(e, "passingFixtures", "0") + "/" + _text(e, "totalFixtures", "0"),
               Cell(_dash(result), result_colour(result, GRAY)),
               Cell(last_run.empty() ? std::string(EM_DASH) : cp_cut(last_run, 19), GRAY)});
  }
  return section_title("Evals") + table.render(COLOURED_TABLE, table.width(0) + table.width(1) + 50) + "\n";
}

std::string render_eval(Json e, std::string_view asked) {
  std::string name = _text(e, "name");
  if (name.empty()) name = safe_text(asked);
  std::string o = "\n  " + styled(BOLD, name) + "  " + styled(GRAY, "eval") + "\n\n";
  const Json result = e["lastResult"];
  // An empty colour marks a result that is neither Pass nor Fail, which is then printed without
  // styling.
  const std::string_view colour = result_colour(result, "");
  o += field("Phase", _text_or(e, "phase", EM_DASH));
  o += field("Target agent", _text_or(e, "targetAgent", EM_DASH));
  o += field("Last result", colour.empty() ? _dash(result) : styled(colour, _dash(result)));
  o += field("Last score", _dash(e["lastScore"]));
  o += field("Pass/Fail/Total", _text(e, "passingFixtures", "0") + " / " + _text(e, "failingFixtures", "0") + " / " +
                                    _text(e, "totalFixtures", "0"));
  // From here on a line is left out when its value is falsy, so a run duration of 0 prints no
  // line.
  if (!falsy(e["lastRunAt"])) o += field("Last run", _text(e, "lastRunAt"));
  if (!falsy(e["lastRunDurationSeconds"])) o += field("Run duration", _text(e, "lastRunDurationSeconds") + "s");
  if (!falsy(e["schedule"])) o += field("Schedule", _text(e, "schedule"));
  if (!falsy(e["judge"]["model"])) o += field("Judge model", _text(e["judge"], "model"));
  if (!falsy(e["message"])) o += field("Message", _text(e, "message"));
  if (const Json fixtures = list(e, "fixtureResults"); !fixtures.empty()) {
    o += "\n  " + styled(DIM, "Fixture results:") + "\n\n" + fixture_table(fixtures);
  }
  return o + "\n";
}

std::string render_eval_triggered(std::string_view name, Json answer) {
  std::string o = tick() + " Triggered run for eval " + styled(BOLD, safe_text(name)) + "\n";
  // An answer that is not an object, or has no start time, still gets the line saying the run was
  // triggered.
  if (answer.is_object() && !falsy(answer["startedAt"])) {
    o += styled(GRAY, "  Started at " + _text(answer, "startedAt")) + "\n";
  }
  return o;
}

std::string render_eval_watch_hint(std::string_view name) {
  return styled(DIM, "  Watch with: kiv eval get " + safe_text(name)) + "\n";
}

std::string render_eval_phase(std::string_view phase) { return "  " + styled(GRAY, safe_text(phase) + "…") + "\n"; }

// Any result other than Pass is red, in step with wait_for_verdict, which exits 0 on Pass and 1 on
// any other result.
std::string render_eval_outcome(Json e) {
  const Json result = e["lastResult"];
  const std::string colour = std::string(BOLD) + (is_text(result, "Pass") ? GREEN : RED);
  std::string o = "\n  " + styled(colour, _text(e, "lastResult")) + "  score " + _text(e, "lastScore", EM_DASH) +
                  "  (" + _text(e, "passingFixtures", "0") + " pass / " + _text(e, "failingFixtures", "0") + " fail)\n";
  // Collected first so that the heading appears only when at least one fixture has the result
  // Fail.
  std::string failing;
  for (const Json f : list(e, "fixtureResults")) {
    if (!is_text(f["result"], "Fail")) continue;
    failing += "    " + cross() + " " + styled(WHITE, _text(f, "fixture")) + "  " +
               styled(GRAY, cp_cut(_text(f, "message"), 80)) + "\n";
  }
  if (!failing.empty()) o += "\n  " + styled(DIM, "Failing fixtures:") + "\n" + failing;
  return o;
}

std::string render_eval_timeout(int timeout, std::string_view name) {
  return styled(YELLOW, "  Timeout after " + std::to_string(timeout) + "s — eval still running.") + "\n" +
         "  Watch with: kiv eval get " + safe_text(name) + "\n";
}

}  // namespace kiv
