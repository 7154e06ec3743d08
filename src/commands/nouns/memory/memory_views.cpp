/*
 * Turns JSON answers into terminal text; the render functions return strings and leave the
 * printing to their callers. The three listings find their records, answer with one plain sentence
 * when there are none, and otherwise fill a table row by row under a title. The two views of a
 * single record are built from label lines, some of them left out when the record has nothing to
 * show. Entry and version fields are read through text(), which applies safe_text, while an
 * entry's content goes through content_block unchanged.
 */
#include "commands/nouns/memory/memory_views.hpp"

#include "commands/common/output.hpp"
#include "commands/common/view_support.hpp"
#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

std::string text(Json j, std::string_view key) { return safe_text(str(j, key)); }

std::string field(std::string_view label, std::string_view value) { return field_line(label, 14, value); }

}  // namespace

Json memory_entries(Json answer) {
  if (answer.is_object()) return list(answer, "entries");
  return answer.is_array() ? answer : Json();
}

std::string render_memory_entries(Json answer, std::string_view memory) {
  const Json entries = memory_entries(answer);
  if (entries.empty()) return "No entries found.\n";
  constexpr std::size_t SIZE_W = 8, SHA_W = 14;
  // The cells given to add() follow this column order, and width(0) below means PATH, so a new or
  // moved column has to be changed in all three places.
  Table table({
      {.header = "PATH", .width = 4, .fit = true, .extra = 2},
      {.header = "SIZE", .width = SIZE_W},
      {.header = "SHA256", .width = SHA_W},
      {.header = "UPDATED", .pad = false, .pad_header = false},
  });
  for (const Json e : entries) {
    table.add({
        {text(e, "path"), WHITE},
        std::to_string(int_or(e, "sizeBytes", 0)),
        {cp_cut(text(e, "contentSha256"), 12), GRAY},
        {fmt_timestamp(text(e, "updatedAt")), GRAY},
    });
  }
  // The 44 is a fixed allowance beside the fitted PATH width. It does not follow SIZE_W or SHA_W
  // when those change, unlike the sum in render_memory_list.
  return section_title("Entries in memory '" + safe_text(memory) + "'") +
         table.render(COLOURED_TABLE, table.width(0) + 44) + "\n";
}

std::string render_memory_versions(Json answer, std::string_view memory) {
  // Only a bare list counts here. An object gives the "No versions found." line, whereas
  // memory_entries also looks inside an object.
  if (!answer.is_array() || answer.empty()) return "No versions found.\n";
  constexpr std::size_t OP_W = 8, BY_W = 14;
  Table table({
      {.header = "ID", .width = 2, .fit = true, .extra = 2},
      {.header = "OP", .width = OP_W},
      {.header = "PATH", .width = 4, .fit = true, .extra = 2},
      {.header = "BY", .width = BY_W},
      {.header = "CREATED", .pad = false, .pad_header = false},
  });
  for (const Json v : answer) {
    table.add({
        {text(v, "id"), WHITE},
        text(v, "operation"),
        text(v, "path"),
        text(v["createdBy"], "name"),
        {fmt_timestamp(text(v, "createdAt")), GRAY},
    });
  }
  // Two columns are fitted to their contents, ID (0) and PATH (2), so both widths are added to the
  // fixed part.
  return section_title("Memory versions for '" + safe_text(memory) + "'") +
         table.render(COLOURED_TABLE, table.width(0) + table.width(2) + 44) + "\n";
}

std::string render_memory_version(Json v) {
  std::string o = "\n  " + styled(BOLD, "Version:") + " " + text(v, "id") + "\n";
  o += field("Memory", text(v, "memory"));
  o += field("Path", text(v, "path"));
  o += field("Operation", text(v, "operation"));
  o += field("Size", std::to_string(int_or(v, "sizeBytes", 0)) + " bytes");
  o += field("Created", fmt_timestamp(text(v, "createdAt")));
  const Json by = v["createdBy"];
  o += field("By", text(by, "kind") + "/" + text(by, "name"));
  if (bool_or(v, "redacted", false)) o += field("Redacted", "yes (" + fmt_timestamp(text(v, "redactedAt")) + ")");
  if (has(v, "content")) {
    o += "\n  " + styled(GRAY, "─ content ─") + "\n\n";
    // Read with str rather than text, so the content is not passed through safe_text and keeps its
    // own line breaks.
    o += content_block(str(v, "content"));
  }
  return o;
}

std::string render_memory_version_name(Json v, std::string_view memory) {
  return type_name_line("memory/" + safe_text(memory), str(v, "id"));
}

std::string content_block(std::string_view content) {
  std::string o(content);
  // The empty check comes first because back() on an empty string is undefined. "a" becomes "a\n",
  // "a\n" stays as it is, and "" becomes "\n".
  if (o.empty() || o.back() != '\n') o.push_back('\n');
  return o;
}

// The text goes out as given; a caller that puts a name or path into it has to apply safe_text
// itself, as render_skip_binary does for its path.
std::string render_done(std::string_view t) { return tick() + " " + std::string(t) + "\n"; }

std::string render_skip_binary(std::string_view entry_path) {
  return "  " + styled(YELLOW, "skip") + " " + safe_text(entry_path) + " (binary)\n";
}

// ── Memories ─────────────────────────────────────────────────────────────

namespace {

// The match is exact and case-sensitive, so "ready" would come out gray.
const char* memory_phase_colour(std::string_view phase) {
  if (phase == "Ready") return GREEN;
  if (phase == "Pending") return YELLOW;
  if (phase == "Failed") return RED;
  return GRAY;  // "Archived" and anything else
}

}  // namespace

std::string render_memory_list(Json answer) {
  const Json memories = _records(answer);
  if (memories.empty()) return "No memories found.\n";
  constexpr std::size_t PHASE_W = 10, ENTRIES_W = 8, SIZE_W = 10, VERSIONS_W = 9, DESC_CUT = 40;
  Table table({
      {.header = "NAME", .width = 4, .fit = true, .extra = 2},
      {.header = "PHASE", .width = PHASE_W},
      {.header = "ENTRIES", .width = ENTRIES_W},
      {.header = "SIZE", .width = SIZE_W},
      {.header = "VERSIONS", .width = VERSIONS_W},
      {.header = "DESCRIPTION", .pad = false, .pad_header = false, .free_text = true},
  });
  for (const Json m : memories) {
    // The default is settled before the colour is chosen, so a record without a phase shows
    // "Pending" in yellow, not an uncoloured blank.
    const std::string phase = _text(m, "phase", "Pending");
    table.add({
        {_text(m, "name"), WHITE},
        {phase, memory_phase_colour(phase)},
        int_text(m, "entryCount", 0),
        _or_dash(_text(m, "totalSizeHuman")),
        int_text(m, "versionCount", 0),
        {cp_cut(_text(m, "description"), DESC_CUT), GRAY},
    });
  }
  std::string o = section_title("Memories");
  // The constants add up to 37, and with the 24 to 61 on top of the fitted NAME: a NAME width of
  // 20 gives 81. DESCRIPTION has no width constant of its own; its text is cut at DESC_CUT.
  o += table.render(COLOURED_TABLE, table.width(0) + PHASE_W + ENTRIES_W + SIZE_W + VERSIONS_W + 24);
  o += '\n';
  return o;
}

std::string render_memory_detail(Json m) {
  constexpr std::size_t W = 20;
  const std::string phase = _text(m, "phase", "Pending");
  std::string o = "\n  ";
  o += styled(BOLD, "Memory:");
  o += ' ';
  o += styled(WHITE, _text(m, "name"));
  o += "\n\n";
  o += field_line("Phase", W, styled(memory_phase_colour(phase), phase));
  if (const std::string v = _text(m, "description"); !v.empty()) o += field_line("Description", W, v);
  o += field_line("Entries", W, int_text(m, "entryCount", 0));
  if (const std::string v = _text(m, "totalSizeHuman"); !v.empty()) o += field_line("Total size", W, v);
  o += field_line("Versions", W, int_text(m, "versionCount", 0));
  if (const std::string v = _text(m, "oldestVersionAt"); !v.empty()) o += field_line("Oldest version", W, v);
  // The `archived` flag decides this line, not the phase, so the two are shown independently of
  // each other.
  if (bool_or(m, "archived", false)) {
    o += field_line("Archived", W, "yes (" + fmt_timestamp(_text(m, "archivedAt")) + ")");
  }
  // An absent or empty retention prints no line. Once it has a member, the other falls back to its
  // default: with only versionDays 90 the line reads "90d / keep ≥ 5/path".
  if (const Json r = m["retention"]; r.is_object() && !r.empty()) {
    o += field_line("Retention", W,
                    int_text(r, "versionDays", 30) + "d / keep ≥ " + int_text(r, "minVersionsKept", 5) + "/path");
  }
  if (const std::string v = _text(m, "message"); !v.empty()) o += field_line("Message", W, styled(RED, v));
  o += '\n';
  return o;
}

}  // namespace kiv
