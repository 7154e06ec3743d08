#pragma once
// A Skill: `kiv skill` (list, describe, create and update from a folder,
// download, delete) and its creation as `kiv create skill` makes it. The list
// and detail views, which `kiv get` shows too, are in skill_views.hpp.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "commands/common/safe_extract.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct SkillOptions {
  std::optional<std::string> skill_action;  // as typed; empty when none was given
  std::string name;
  std::optional<std::string> ns;
  std::string from_dir;                     // create, update
  std::optional<std::string> description;   // create, update
  std::optional<std::string> to_dir;        // download; "./" when not given
  std::optional<std::string> zip;           // download
  bool clobber = false;                     // download: files already there may be replaced
  ExtractLimitOptions limits;               // download
  std::optional<std::string> output;        // describe: -o json|yaml|name
};
void cmd_skill(const SkillOptions& o, Deps& deps);
void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler);

// The flags of `kiv create skill NAME`.
struct SkillCreateOptions {
  std::optional<std::string> name;      // NAME
  std::optional<std::string> from_dir;  // --from-dir
  std::string description;              // -d/--description
  std::optional<std::string> ns;        // -n/--namespace
};
void _create_skill(const SkillCreateOptions& o, Deps& deps);

}  // namespace kiv
