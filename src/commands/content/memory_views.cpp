/*
 * Turns the platform's JSON answers about memories into terminal text and prints nothing itself.
 * The two listings build a table row by row and put a title above it, while a single version
 * becomes labelled lines followed by its content. Names, ids and timestamps are read through the
 * text helper, so they pass safe_text before they are cut, formatted or placed in a row. An answer
 * without rows gives a plain sentence instead of an empty table.
 */
#include "commands/content/memory_views.hpp"

#include "util/style.hpp"
#include "util/table.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

std::string text(Json j, std::string_view key) { return safe_text(str(j, key)); }

std::string title(std::string_view words) { return "\n  " + styled(std::string(AMBER) + BOLD, words) + "\n\n"; }

std::string field(std::string_view label, std::string_view value) { return field_line(label, 14, value); }

}  // namespace

// Two answer shapes are accepted: an object holding the list under "entries", or the bare list
// itself. Anything else gives a default Json rather than an error.
Json memory_entries(Json answer) {
  if (answer.is_object()) return list(answer, "entries");
  return answer.is_array() ? answer : Json();
}

std::string render_memory_entries(Json answer, std::string_view memory) {
  const Json entries = memory_entries(answer);
  if (entries.empty()) return "No entries found.\n";
  constexpr std::size_t SIZE_W = 8, SHA_W = 14;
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
  // PATH is the one column fitted to its rows, so the width handed to render is that column's plus
  // a constant; changing the fixed columns means looking at the constant too.
  return title("Entries in memory '" + safe_text(memory) + "'") +
         table.render(COLOURED_TABLE, table.width(0) + 44) + "\n";
}

std::string render_memory_versions(Json answer, std::string_view memory) {
  // Unlike the entries listing, the answer must be the array itself; an object reads as no
  // versions.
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
  // Two columns are fitted here, ID (0) and PATH (2), so both widths enter the sum.
  return title("Memory versions for '" + safe_text(memory) + "'") +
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
    o += content_block(str(v, "content"));
  }
  return o;
}

// Adds a final newline only where one is missing, so that what follows starts on its own line: ""
// becomes one newline, "a" gains one, and text already ending in one is unchanged.
std::string content_block(std::string_view content) {
  std::string o(content);
  if (o.empty() || o.back() != '\n') o.push_back('\n');
  return o;
}

// The text is shown as given, without safe_text, so a caller has to prepare any name it puts in.
std::string render_done(std::string_view t) { return tick() + " " + std::string(t) + "\n"; }

std::string render_skip_binary(std::string_view entry_path) {
  return "  " + styled(YELLOW, "skip") + " " + safe_text(entry_path) + " (binary)\n";
}

}  // namespace kiv
