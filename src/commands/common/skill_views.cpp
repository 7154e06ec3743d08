/*
 * Renders skill records from the platform as terminal text: a table for a list answer and a short
 * block for one skill. Both read their string members through one helper that applies safe_text,
 * so text sent by the platform is cleaned before it is padded or joined.
 */
#include "commands/common/skill_views.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

std::string text(const Json& j, std::string_view key) { return safe_text(str(j, key)); }

// The line character takes three bytes in UTF-8, hence the reserve: 72 columns need 216 bytes.
std::string rule(std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}

}  // namespace

// An answer that is not an array gets the same "No ... found." line as an empty one. A missing
// fileCount shows as 0.
std::string render_skill_list(const Json& answer, std::string_view noun) {
  if (!answer.is_array() || answer.empty()) return "No " + std::string(noun) + " found.\n";
  std::string o = "\n" + ljust("NAME", 28) + " " + ljust("FILES", 8) + " DESCRIPTION\n" + rule(72) + "\n";
  o.reserve(o.size() + answer.size() * 96);
  for (const Json& s : answer) {
    o += ljust(text(s, "name"), 28);
    o += ' ';
    o += ljust(std::to_string(int_or(s, "fileCount", 0)), 8);
    o += ' ';
    o += text(s, "description");
    o += '\n';
  }
  o += '\n';
  return o;
}

std::string render_skill_detail(const Json& skill) {
  const Json& files = list(skill, "files");
  std::string o = "\nSkill: " + text(skill, "name") + "\n";
  if (const std::string d = text(skill, "description"); !d.empty()) o += "Description: " + d + "\n";
  o += "Files (" + std::to_string(files.size()) + "):\n";
  for (const Json& f : files) o += "  " + text(f, "path") + "\n";
  o += '\n';
  return o;
}

}  // namespace kiv
