/*
 * Describes the arguments of upload and download and connects them to their handlers. Each
 * register function gives add_command a callback that ties arguments to the fields of an options
 * struct, which is the type its handler receives. register_content supplies the real handlers,
 * while the separate functions accept any handler of the right shape.
 */
#include "commands/content/register.hpp"

#include "commands/nouns/memory/memory.hpp"
#include "commands/nouns/skill/skill.hpp"

namespace kiv {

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
        // Version 0 acts like no version at all, because download_path leaves it out of the
        // request.
        c.add("--version", o.version, "Version to download (default: latest)");
        // This matters only when the file's name is not the user's own, including when the output
        // is a folder. An output path naming a file is replaced without it.
        c.flag("--clobber", o.clobber, "Replace a file already there under the name the platform gives");
        c.add("-n,--namespace", o.ns, "Namespace");
      },
      handler);
}

// The cmd_ functions also take Deps, which the handler type has no room for; bind_deps closes that
// gap.
void register_content(Cmd& root, CommandTable& commands, Deps& deps) {
  register_memory(root, commands, bind_deps(deps, cmd_memory));
  register_upload(root, commands, bind_deps(deps, cmd_upload));
  register_download(root, commands, bind_deps(deps, cmd_download));
  register_skill(root, commands, bind_deps(deps, cmd_skill));
}

}  // namespace kiv
