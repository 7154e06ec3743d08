// Sessions (runs of an Agent) and a session's stored event history.
#include "commands/nouns/session/session_views.hpp"

#include <algorithm>

#include "commands/common/view_support.hpp"

namespace kiv {

namespace {

// The comparison is exact and case-sensitive. A phase not listed here, including the em dash that
// stands in for a missing one, comes out gray.
const char* session_phase_colour(std::string_view phase) {
  if (phase == "Complete") return GREEN;
  if (phase == "Running") return AMBER;
  if (phase == "Error") return RED;
  if (phase == "Idle") return CYAN;
  return GRAY;
}

// Two less than the 38 columns of the TITLE column, counted in code points, so a cut title stays
// inside it.
constexpr std::size_t TITLE_CUT = 36;

}  // namespace

std::string render_session_list(Json answer) {
  const Json sessions = _records(answer);
  if (sessions.empty()) return "No sessions found.\n";

  Table table({
      {.header = "NAME", .width = 4, .fit = true, .extra = 2},
      {.header = "AGENT", .width = 5, .fit = true, .extra = 2},
      {.header = "PHASE", .width = 10},
      {.header = "TOKENS", .width = 8, .right = true},
      {.header = "TITLE", .width = 38, .sep = "  ", .pad = false, .pad_header = false, .free_text = true},
  });
  for (const Json s : sessions) {
    const std::string phase = _text(s, "phase", EM_DASH);
    const auto tokens = _integer(s, "tokensUsed");
    // The count is handled as text, so zero has to be recognised by its spelling. A missing count
    // and a zero both show as an em dash, since an unused session has nothing to report.
    const bool no_tokens = !tokens || *tokens == "0" || *tokens == "-0";
    const std::string title = _text(s, "title");
    table.add({
        {_text(s, "name"), WHITE},
        _text(s, "agent"),
        {phase, session_phase_colour(phase)},
        {no_tokens ? std::string(EM_DASH) : group_thousands(*tokens), GRAY},
        {title.empty() ? std::string(EM_DASH) : cp_cut(title, TITLE_CUT), GRAY},
    });
  }
  std::string o = section_title("Sessions");
  o += table.render(COLOURED_TABLE, table.total_width() + 6);
  o += '\n';
  return o;
}

// Phase and Agent Definition print in every case, with an em dash when they are missing; the other
// fields appear only when they hold something.
std::string render_session_detail(Json s, std::string_view name) {
  constexpr std::size_t LABEL_W = 20;
  std::string o = _kind_title(s, name, "session");
  o += field_line("Phase", LABEL_W, _text(s, "phase", EM_DASH));
  o += field_line("Agent Definition", LABEL_W, _text(s, "agentDefinition", EM_DASH));
  // Appends straight to `o`, so the order of the calls below is the order of the lines on screen.
  auto optional_field = [&](std::string_view label, std::string_view key) {
    if (const std::string v = _text(s, key); !v.empty()) o += field_line(label, LABEL_W, v);
  };
  optional_field("Title", "title");
  optional_field("Job", "jobName");
  optional_field("Pod", "podName");
  optional_field("Started", "startedAt");
  optional_field("Completed", "completedAt");
  if (const auto tokens = _integer(s, "tokensUsed"); tokens && *tokens != "0") {
    o += field_line("Tokens used", LABEL_W, *tokens);
  }
  optional_field("Message", "message");
  o += '\n';
  return o;
}

// ── Events ───────────────────────────────────────────────────────────────

namespace {

constexpr std::size_t TYPE_W = 30, INPUT_CUT = 80, RESULT_CUT = 120;

}  // namespace

std::string render_events(Json answer) {
  // Takes a bare array as well as an object that holds the array under "events".
  const Json events = answer.is_array() ? answer : list(answer, "events");
  if (events.empty()) return "No events found.\n";

  std::string o;
  o.reserve(events.size() * 128);
  for (const Json e : events) {
    const std::string type = str(e, "type");
    const bool partial = bool_or(e, "partial", false);
    const char* colour = DIM;
    std::string rest;
    bool has_rest = true;
    // The order of these branches decides what happens to partial events. Partial message and
    // thinking pieces match no earlier branch and reach the final `continue`, so they are dropped;
    // tool and status events are shown whether partial or not. The prefix test also takes longer
    // types that begin with "agent.message".
    if (starts_with(type, "agent.message") && !partial) {
      colour = GREEN;
      rest = safe_block(str(e, "content"));
    } else if (type == "agent.tool_use") {
      colour = AMBER;
      const Json input = e["input"];
      // The cut comes before the filter, so INPUT_CUT counts the raw code points. A call without
      // input reads as name({}).
      rest = _text(e, "name") + "(" + safe_text(cp_cut(input.is_null() ? "{}" : json_display(input), INPUT_CUT)) + ")";
    } else if (type == "agent.tool_result") {
      rest = safe_text(cp_cut(str(e, "result"), RESULT_CUT));
    } else if (starts_with(type, "session.status")) {
      colour = BOLD;
      rest = _text(e, "message");
    } else if (type == "agent.thinking" && !partial) {
      rest = safe_text(cp_cut(str(e, "content"), RESULT_CUT));
    } else if (!partial) {
      // A complete event of a type not handled above still gets its time and type, so the history
      // shows that it happened.
      has_rest = false;
    } else {
      continue;
    }
    o += styled(GRAY, fmt_timestamp(_text(e, "timestamp")));
    o += "  ";
    // Padding goes on before the colour, so the colour sequences take nothing from the 30 columns.
    o += styled(colour, ljust(safe_text(type), TYPE_W));
    if (has_rest) {
      o += "  ";
      o += rest;
    }
    o += '\n';
  }
  return o;
}

}  // namespace kiv
