#include "commands/content/register.hpp"

namespace kiv {

namespace {

// One memory action: every one of them starts with the Memory's name and
// takes -n, before its own arguments.
void _mem_p(Cmd& memory, MemoryOptions& o, std::string_view action, const std::string& help,
            const std::function<void(Cmd&)>& own = {}) {
  memory.action({action}, help, o.memory_action, [&o, own](Cmd& sub) {
    sub.add("memory_name", o.memory_name, "Memory resource name").required();
    sub.add("-n,--namespace", o.ns, "Namespace");
    if (own) own(sub);
  });
}

}  // namespace

void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler) {
  add_command<MemoryOptions>(
      root, commands, {"memory", "mem"}, "Manage entries and versions inside a Memory",
      [](Cmd& mem, MemoryOptions& o) {
        _mem_p(mem, o, "ls", "List entries in a memory", [&o](Cmd& c) {
          c.add("--prefix", o.prefix, "Filter to entries whose path starts with PREFIX");
          c.add("--depth", o.depth, "Max path depth below --prefix");
        });
        _mem_p(mem, o, "cat", "Print an entry's content", [&o](Cmd& c) {
          c.add("path", o.path, "Entry path (e.g. /preferences/formatting.md)").required();
        });
        _mem_p(mem, o, "put", "Create or update an entry", [&o](Cmd& c) {
          c.add("path", o.path, "Entry path").required();
          c.add("--content", o.content, "Inline content (alternative to --from-file/stdin)");
          c.add("--from-file", o.from_file, "Read content from a local file");
        });
        _mem_p(mem, o, "rm", "Delete an entry", [&o](Cmd& c) { c.add("path", o.path, "Entry path").required(); });
        _mem_p(mem, o, "mv", "Rename an entry", [&o](Cmd& c) {
          c.add("src", o.src, "Source path").required();
          c.add("dst", o.dst, "Destination path").required();
        });
        _mem_p(mem, o, "import", "Bulk import a local directory into a memory",
               [&o](Cmd& c) { c.add("--from-dir", o.from_dir, "Local directory to import").required(); });
        _mem_p(mem, o, "export", "Bulk export a memory to a local directory",
               [&o](Cmd& c) {
                 c.add("--to-dir", o.to_dir, "Local directory to export into").required();
                 add_extract_limit_options(c, o.limits);
               });
        _mem_p(mem, o, "versions", "List version history", [&o](Cmd& c) {
          c.add("--path", o.path, "Filter by entry path");
          c.add("--limit", o.limit, "Max versions to list").default_text("50");
        });
        _mem_p(mem, o, "show-version", "Show one version, including content",
               [&o](Cmd& c) { c.add("version_id", o.version_id, "Version ID").required(); });
        _mem_p(mem, o, "restore", "Write a version's content back as a new version",
               [&o](Cmd& c) { c.add("version_id", o.version_id, "Version ID").required(); });
        _mem_p(mem, o, "redact", "Scrub content from a historical version",
               [&o](Cmd& c) { c.add("version_id", o.version_id, "Version ID").required(); });
        _mem_p(mem, o, "archive", "Archive a memory (one-way; read-only after this)");
        mem.examples(R"(
      Examples:
        kiv memory ls team-notes
        kiv memory ls team-notes --prefix /preferences --depth 1
        kiv memory cat team-notes /preferences/formatting.md
        kiv memory put team-notes /preferences/formatting.md --content "Use British spelling."
        kiv memory put team-notes /runbooks/deploy.md --from-file ./deploy.md
        kiv memory rm team-notes /scratch/old.md
        kiv memory mv team-notes /drafts/plan.md /plans/q3.md
        kiv memory import team-notes --from-dir ./seed      # every file under ./seed
        kiv memory export team-notes --to-dir ./backup
        kiv memory versions team-notes
        kiv memory versions team-notes --path /preferences/formatting.md
        kiv memory show-version team-notes v-7f3a
        kiv memory restore team-notes v-7f3a                 # writes it back as a new version
        kiv memory redact team-notes v-7f3a                  # scrubs a leaked secret
        kiv memory archive team-notes                        # one-way: read-only
  )");
      },
      handler);
}

void register_upload(Cmd& root, CommandTable& commands, const std::function<void(const UploadOptions&)>& handler) {
  add_command<UploadOptions>(
      root, commands, {"upload"}, "Upload a file to the platform file store",
      [](Cmd& c, UploadOptions& o) {
        c.add("FILE", o.file, "Local file path to upload").required();
        c.add("--name", o.name, "Resource name (default: derived from filename)");
        c.add("--description,-d", o.description, "Optional description");
        c.add("-n,--namespace", o.ns, "Namespace");
      },
      handler);
}

void register_download(Cmd& root, CommandTable& commands, const std::function<void(const DownloadOptions&)>& handler) {
  add_command<DownloadOptions>(
      root, commands, {"download"}, "Download a file from the platform file store",
      [](Cmd& c, DownloadOptions& o) {
        c.add("name", o.name, "KivFile resource name").required();
        c.add("output", o.output, "Output path (default: original filename)");
        c.add("--version", o.version, "Version to download (default: latest)");
        c.flag("--clobber", o.clobber, "Replace a file already there under the name the platform gives");
        c.add("-n,--namespace", o.ns, "Namespace");
      },
      handler);
}

void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler) {
  add_command<SkillOptions>(
      root, commands, {"skill"}, "Manage Skill resources",
      [](Cmd& skill, SkillOptions& o) {
        const auto named = [&o](Cmd& c) {
          c.add("name", o.name, "Skill name").required();
          c.add("-n,--namespace", o.ns, "Namespace");
        };
        const auto from_dir = [&o](Cmd& c) {
          c.add("--from-dir", o.from_dir, "Directory holding the skill's files").required();
          c.add("--description,-d", o.description, "Skill description");
        };
        skill.action({"list"}, "List skills", o.skill_action, [&o](Cmd& c) { c.add("-n,--namespace", o.ns, "Namespace"); });
        skill.action({"describe"}, "Show a skill's files", o.skill_action, named);
        skill.action({"create"}, "Create a skill from a directory", o.skill_action, [&](Cmd& c) {
          named(c);
          from_dir(c);
        });
        skill.action({"update"}, "Replace a skill's files from a directory", o.skill_action, [&](Cmd& c) {
          named(c);
          from_dir(c);
        });
        skill.action({"download"}, "Download a skill as files (extract) or as .zip", o.skill_action, [&](Cmd& c) {
          named(c);
          c.add("--to-dir", o.to_dir, "Directory to extract into (default: ./)");
          c.add("--zip", o.zip, "Save the raw .zip to this path instead of extracting");
          c.flag("--clobber", o.clobber, "Replace files that are already in the current directory");
          add_extract_limit_options(c, o.limits);
        });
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

void register_content(Cmd& root, CommandTable& commands, Deps& deps) {
  register_memory(root, commands, bind_deps(deps, cmd_memory));
  register_upload(root, commands, bind_deps(deps, cmd_upload));
  register_download(root, commands, bind_deps(deps, cmd_download));
  register_skill(root, commands, bind_deps(deps, cmd_skill));
}

}  // namespace kiv
