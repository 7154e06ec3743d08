#pragma once
// The request body and the lines of `kiv skill`'s write actions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/nouns/skill/skill_files.hpp"
#include "util/json_value.hpp"

namespace kiv {

// {"name", "files": [{"path", "content"}...], "description" when not empty}.
JsonValue skill_body(std::string_view name, const std::vector<SkillFile>& files,
                     const std::optional<std::string>& description);

// Skill "{name}" {verb} ({n} files)
std::string render_skill_written(std::string_view name, std::string_view verb, std::int64_t files);
// Skill "{name}" deleted
std::string render_skill_deleted(std::string_view name);
// Skill "{name}" saved to {file}
std::string render_skill_saved(std::string_view name, std::string_view typed_file);
// Skill "{name}" extracted to {dir}/ ({count} files)
std::string render_skill_extracted(std::string_view name, std::string_view typed_dir, std::size_t files);

}  // namespace kiv
