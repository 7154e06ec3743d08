// Files of the platform file store.
#include <algorithm>

#include "commands/common/view_support.hpp"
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
  std::string o = section_title("Files");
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

}  // namespace kiv
