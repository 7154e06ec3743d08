#include "commands/content/register.hpp"

#include "util/exit.hpp"

namespace kiv {

void cmd_memory(const MemoryOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler) {
  add_command<MemoryOptions>(root, commands, {"memory", "mem"}, "Manage entries and versions inside a Memory", [](Cmd&, MemoryOptions&) {}, handler);
}

void cmd_upload(const UploadOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_upload(Cmd& root, CommandTable& commands, const std::function<void(const UploadOptions&)>& handler) {
  add_command<UploadOptions>(root, commands, {"upload"}, "Upload a file to the platform file store", [](Cmd&, UploadOptions&) {}, handler);
}

void cmd_download(const DownloadOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_download(Cmd& root, CommandTable& commands, const std::function<void(const DownloadOptions&)>& handler) {
  add_command<DownloadOptions>(root, commands, {"download"}, "Download a file from the platform file store", [](Cmd&, DownloadOptions&) {}, handler);
}

void cmd_skill(const SkillOptions&, Deps& deps) {
  deps.io.error_line("not built yet");
  throw ExitRequest{1};
}

void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler) {
  add_command<SkillOptions>(root, commands, {"skill"}, "Manage Skill resources", [](Cmd&, SkillOptions&) {}, handler);
}

}  // namespace kiv
