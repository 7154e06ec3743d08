/*
 * Builds the JSON body for creating or updating a skill and the one-line confirmations printed
 * after each write action. Nothing here does any input or output; callers send the body and print
 * the returned lines, which already end in a line break.
 */
#include "commands/nouns/skill/skill_lines.hpp"

#include "commands/common/local_files.hpp"
#include "util/text.hpp"

namespace kiv {

JsonValue skill_body(std::string_view name, const std::vector<SkillFile>& files,
                     const std::optional<std::string>& description) {
  JsonValue body = JsonValue::object();
  body["name"] = std::string(name);
  JsonValue list = JsonValue::array();
  for (const SkillFile& f : files) list.push_back(JsonValue{{"path", f.path}, {"content", f.content}});
  body["files"] = std::move(list);
  // The key is left out rather than sent empty, so an update without -d says nothing about the
  // description.
  if (description && !description->empty()) body["description"] = *description;
  return body;
}

std::string render_skill_written(std::string_view name, std::string_view verb, std::int64_t files) {
  // The noun does not change with the count: one file reads "(1 files)".
  return "Skill \"" + safe_text(name) + "\" " + std::string(verb) + " (" + std::to_string(files) + " files)\n";
}

std::string render_skill_deleted(std::string_view name) { return "Skill \"" + safe_text(name) + "\" deleted\n"; }

std::string render_skill_saved(std::string_view name, std::string_view typed_file) {
  return "Skill \"" + safe_text(name) + "\" saved to " + safe_text(normal_form(typed_file)) + "\n";
}

std::string render_skill_extracted(std::string_view name, std::string_view typed_dir, std::size_t files) {
  return "Skill \"" + safe_text(name) + "\" extracted to " + safe_text(normal_form(typed_dir)) + "/ (" +
         std::to_string(files) + " files)\n";
}

}  // namespace kiv
