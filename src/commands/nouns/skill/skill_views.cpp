/*
 * Renders skill records from the API as plain text, as a table for many or a block for one. Text
 * fields pass through one helper that filters them for the terminal.
 */
#include "commands/nouns/skill/skill_views.hpp"

#include "util/table.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

std::string text(Json j, std::string_view key) { return safe_text(str(j, key)); }

}  // namespace

std::string render_skill_list(Json answer, std::string_view noun) {
  // A null answer or an object takes this branch too, so the loop below only sees a non-empty
  // array.
  if (!answer.is_array() || answer.empty()) return "No " + std::string(noun) + " found.\n";
  Table table({
      {.header = "NAME", .width = 28},
      {.header = "FILES", .width = 8},
      {.header = "DESCRIPTION", .pad = false, .pad_header = false, .free_text = true},
  });
  for (const Json s : answer) {
    // A record without a fileCount shows 0.
    table.add({text(s, "name"), int_text(s, "fileCount", 0), text(s, "description")});
  }
  return "\n" + table.render(PLAIN_TABLE, 72) + "\n";
}

std::string render_skill_detail(Json skill) {
  const Json files = list(skill, "files");
  std::string o = "\nSkill: " + text(skill, "name") + "\n";
  if (const std::string d = text(skill, "description"); !d.empty()) o += "Description: " + d + "\n";
  o += "Files (" + std::to_string(files.size()) + "):\n";
  for (const Json f : files) o += "  " + text(f, "path") + "\n";
  o += '\n';
  return o;
}

}  // namespace kiv
