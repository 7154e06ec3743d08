// Files of the platform file store and Memories.
#include <algorithm>

#include "commands/resources/view_support.hpp"
#include "commands/resources/views.hpp"

namespace kiv {

namespace {

// "12", or `unknown` when the version is not given.
std::string version_number(Json r, std::string_view key, std::string_view unknown) {
  if (!has(r, key)) return std::string(unknown);
  return _integer(r, key).value_or("0");
}

}  // namespace

// ── Files ────────────────────────────────────────────────────────────────

std::string render_file_list(Json answer) {
  const Json files = _records(answer);
  if (files.empty()) return "No files found.\n";
  constexpr std::size_t MIME_W = 24, V_W = 4, SIZE_W = 12;
  Table table({
      {.header = "NAME", .width = 4, .fit = true, .extra = 2},
      {.header = "FILENAME", .width = 8, .fit = true, .extra = 2},
      {.header = "MIME TYPE", .width = MIME_W},
      {.header = "V", .width = V_W},
      {.header = "SIZE", .width = SIZE_W},
      {.header = "READY", .pad = false, .pad_header = false},
  });
  for (const Json f : files) {
    table.add({
        {_text(f, "name"), WHITE},
        _text(f, "filename"),
        {_text(f, "mimeType"), GRAY},
        // The "v" is part of the cell, so the cell is as wide as its header.
        "v" + version_number(f, "currentVersion", "0"),
        _fmt_size(int_or(f, "sizeBytes", 0)),
        bool_or(f, "ready", false) ? tick() : cross(),
    });
  }
  std::string o = _list_title("Files");
  o += table.render(COLOURED_TABLE, table.width(0) + table.width(1) + MIME_W + V_W + SIZE_W + 6);
  o += '\n';
  return o;
}

std::string render_file_detail(Json f, std::string_view name) {
  constexpr std::size_t W = 20;
  std::string o = _kind_title(f, name, "file");
  o += field_line("Filename", W, _text(f, "filename"));
  o += field_line("MIME Type", W, _text(f, "mimeType"));
  o += field_line("Current Version", W, "v" + version_number(f, "currentVersion", "?"));
  o += field_line("Size", W, _fmt_size(int_or(f, "sizeBytes", 0)));
  o += field_line("Ready", W, bool_or(f, "ready", false) ? "yes" : "no");
  if (const std::string v = _text(f, "description"); !v.empty()) o += field_line("Description", W, v);
  if (const std::string v = _text(f, "createdAt"); !v.empty()) o += field_line("Created", W, fmt_timestamp(v));
  if (const std::string v = _text(f, "updatedAt"); !v.empty()) o += field_line("Updated", W, fmt_timestamp(v));

  if (const Json versions = list(f, "versions"); !versions.empty()) {
    Table table({
        {.header = "V", .width = 5},
        {.header = "SIZE", .width = 12},
        {.header = "CREATED", .width = 22},
        {.header = "CREATED BY", .pad = false, .pad_header = false},
    });
    for (const Json v : versions) {
      const std::string by = _text(v, "createdBy");
      table.add({
          {"v" + version_number(v, "version", "?"), WHITE},
          _fmt_size(int_or(v, "sizeBytes", 0)),
          fmt_timestamp(_text(v, "createdAt")),
          by.empty() ? styled(GRAY, "(upload)") : by,
      });
    }
    // This header is gray, its indent included.
    o += '\n';
    o += styled(GRAY, "  " + ljust("V", 5) + " " + ljust("SIZE", 12) + " " + ljust("CREATED", 22) + " CREATED BY");
    o += "\n  ";
    o += styled(GRAY, rule_line(60));
    o += '\n';
    table.render_rows(o, {.indent = "  ", .header = false});
  }
  o += '\n';
  return o;
}

// ── Memories ─────────────────────────────────────────────────────────────

namespace {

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
  std::string o = _list_title("Memories");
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
  if (bool_or(m, "archived", false)) {
    o += field_line("Archived", W, "yes (" + fmt_timestamp(_text(m, "archivedAt")) + ")");
  }
  if (const Json r = m["retention"]; r.is_object() && !r.empty()) {
    o += field_line("Retention", W,
                    int_text(r, "versionDays", 30) + "d / keep ≥ " + int_text(r, "minVersionsKept", 5) + "/path");
  }
  if (const std::string v = _text(m, "message"); !v.empty()) o += field_line("Message", W, styled(RED, v));
  o += '\n';
  return o;
}

}  // namespace kiv
