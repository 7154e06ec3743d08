// The options, help texts and Examples block of `kiv skill`.
#include "commands/nouns/skill/skill.hpp"

#include "commands/common/output.hpp"

namespace kiv {

// Each option is bound to a field of the SkillOptions that the callback receives, and all actions
// share that one struct. An option added here therefore needs a field there, and cmd_skill has to
// read it for the matching action.
void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler) {
  add_command<SkillOptions>(
      root, commands, {"skill"}, "Manage Skill resources",
      [](Cmd& skill, SkillOptions& o) {
        // Shared by every action except list. The action callbacks below capture these two helpers
        // by reference, so they have to run before the enclosing lambda returns.
        const auto named = [&o](Cmd& c) {
          c.add("name", o.name, "Skill name").required();
          c.add("-n,--namespace", o.ns, "Namespace");
        };
        // Update requires the folder just as create does, because the request carries the full set
        // of files rather than a difference.
        const auto from_dir = [&o](Cmd& c) {
          c.add("--from-dir", o.from_dir, "Directory holding the skill's files").required();
          c.add("--description,-d", o.description, "Skill description");
        };
        skill.action({"list"}, "List skills", o.skill_action, [&o](Cmd& c) { c.add("-n,--namespace", o.ns, "Namespace"); });
        skill.action({"describe"}, "Show a skill's files", o.skill_action, [&](Cmd& c) {
          named(c);
          add_output_option(c, o.output);
        });
        skill.action({"create"}, "Create a skill from a directory", o.skill_action, [&](Cmd& c) {
          named(c);
          from_dir(c);
        });
        skill.action({"update"}, "Replace a skill's files from a directory", o.skill_action, [&](Cmd& c) {
          named(c);
          from_dir(c);
        });
        // When --zip and --to-dir are both given, download_skill saves the archive and returns
        // before it unpacks anything. --clobber changes something only without --to-dir, since a
        // typed folder already allows replacing.
        skill.action({"download"}, "Download a skill as files (extract) or as .zip", o.skill_action, [&](Cmd& c) {
          named(c);
          c.add("--to-dir", o.to_dir, "Directory to extract into (default: ./)");
          c.add("--zip", o.zip, "Save the raw .zip to this path instead of extracting");
          c.flag("--clobber", o.clobber, "Replace files that are already in the current directory");
          add_extract_limit_options(c, o.limits);
        });
        // Delete needs only the name and the namespace, so the helper itself serves as the
        // callback.
        skill.action({"delete"}, "Delete a skill", o.skill_action, named);
        skill.examples(R"(
      Examples:
        kiv skill list
        kiv skill describe pdf-tools
        kiv skill create pdf-tools --from-dir ./skills/pdf-tools -d "Fill and merge PDF forms"
        kiv skill update pdf-tools --from-dir ./skills/pdf-tools
        kiv skill download pdf-tools --to-dir ./skills/pdf-tools   # unpacked
        kiv skill download pdf-tools --zip pdf-tools.zip           # the archive as it is
        kiv skill delete pdf-tools
  )");
      },
      handler);
}

}  // namespace kiv
