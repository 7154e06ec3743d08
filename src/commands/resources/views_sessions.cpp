// Sessions (runs of an Agent) and a session's stored event history.
#include <algorithm>

#include "commands/resources/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

const char* session_phase_colour(std::string_view phase) {
  if (phase == "Complete") return GREEN;
  if (phase == "Running") return AMBER;
  if (phase == "Error") return RED;
  if (phase == "Idle") return CYAN;
  return GRAY;
}

constexpr std::size_t PHASE_W = 10, TOKENS_W = 8, TITLE_W = 38, TITLE_CUT = 36;

}  // namespace

std::string render_session_list(const Json& answer) {
  const Json& sessions = _records(answer);
  if (sessions.empty()) return "No sessions found.\n";

  std::size_t name_w = 4, agent_w = 5;
  for (const Json& s : sessions) {
    name_w = std::max(name_w, cp_len(_text(s, "name")));
    agent_w = std::max(agent_w, cp_len(_text(s, "agent")));
  }
  name_w += 2;
  agent_w += 2;

  std::string o;
  o.reserve(256 + sessions.size() * 128);
  o += "\n  ";
  o += _styled(std::string(AMBER) + BOLD, "Sessions");
  o += "\n\n  ";
  o += _styled(DIM, ljust("NAME", name_w) + " " + ljust("AGENT", agent_w) + " " + ljust("PHASE", PHASE_W) + " " +
                        rjust("TOKENS", TOKENS_W) + "  TITLE");
  o += "\n  ";
  o += _styled(GRAY, _rule(name_w + agent_w + PHASE_W + TOKENS_W + TITLE_W + 6));
  o += '\n';

  for (const Json& s : sessions) {
    const std::string phase = _text(s, "phase", EM_DASH);
    const std::int64_t tokens = int_or(s, "tokensUsed", 0);
    const std::string title = _text(s, "title");
    o += "  ";
    o += _styled(WHITE, ljust(_text(s, "name"), name_w));
    o += ' ';
    o += ljust(_text(s, "agent"), agent_w);
    o += ' ';
    o += _styled(session_phase_colour(phase), ljust(phase, PHASE_W));
    o += ' ';
    o += _styled(GRAY, rjust(tokens == 0 ? std::string(EM_DASH) : group_thousands(tokens), TOKENS_W));
    o += "  ";
    o += _styled(GRAY, title.empty() ? std::string(EM_DASH) : cp_cut(title, TITLE_CUT));
    o += '\n';
  }
  o += '\n';
  return o;
}

std::string render_session_detail(const Json& s, std::string_view name) {
  constexpr std::size_t LABEL_W = 20;
  std::string o = _kind_title(s, name, "session");
  o += _field("Phase", LABEL_W, _text(s, "phase", EM_DASH));
  o += _field("Agent Definition", LABEL_W, _text(s, "agentDefinition", EM_DASH));
  auto optional_field = [&](std::string_view label, std::string_view key) {
    if (const std::string v = _text(s, key); !v.empty()) o += _field(label, LABEL_W, v);
  };
  optional_field("Title", "title");
  optional_field("Job", "jobName");
  optional_field("Pod", "podName");
  optional_field("Started", "startedAt");
  optional_field("Completed", "completedAt");
  if (const std::int64_t tokens = int_or(s, "tokensUsed", 0); tokens != 0) {
    o += _field("Tokens used", LABEL_W, std::to_string(tokens));
  }
  optional_field("Message", "message");
  o += '\n';
  return o;
}

// ── Events ───────────────────────────────────────────────────────────────

namespace {

constexpr std::size_t TYPE_W = 30, INPUT_CUT = 80, RESULT_CUT = 120;

// A whole message keeps its own line structure; every line is made safe.
std::string safe_lines(std::string_view text) {
  std::string o;
  o.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    o += safe_text(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    o.push_back('\n');
    start = nl + 1;
  }
  return o;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string render_events(const Json& answer) {
  static const Json kNone = Json::array();
  const Json* events = &kNone;
  if (answer.is_array()) {
    events = &answer;
  } else if (const Json& e = member(answer, "events"); e.is_array()) {
    events = &e;
  }
  if (events->empty()) return "No events found.\n";

  std::string o;
  o.reserve(events->size() * 128);
  for (const Json& e : *events) {
    const std::string type = str(e, "type");
    const bool partial = bool_or(e, "partial", false);
    const char* colour = DIM;
    std::string rest;
    bool has_rest = true;
    if (starts_with(type, "agent.message") && !partial) {
      colour = GREEN;
      rest = safe_lines(str(e, "content"));
    } else if (type == "agent.tool_use") {
      colour = AMBER;
      const Json& input = member(e, "input");
      rest = _text(e, "name") + "(" + safe_text(cp_cut(json_display(input.is_null() ? Json::object() : input), INPUT_CUT)) + ")";
    } else if (type == "agent.tool_result") {
      rest = safe_text(cp_cut(str(e, "result"), RESULT_CUT));
    } else if (starts_with(type, "session.status")) {
      colour = BOLD;
      rest = _text(e, "message");
    } else if (type == "agent.thinking" && !partial) {
      rest = safe_text(cp_cut(str(e, "content"), RESULT_CUT));
    } else if (!partial) {
      has_rest = false;
    } else {
      continue;
    }
    o += _styled(GRAY, fmt_timestamp(_text(e, "timestamp")));
    o += "  ";
    o += _styled(colour, ljust(safe_text(type), TYPE_W));
    if (has_rest) {
      o += "  ";
      o += rest;
    }
    o += '\n';
  }
  return o;
}

}  // namespace kiv
