#pragma once
// The commands of this family, as the command tree binds them.
#include <functional>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct MemoryOptions {};  // not built yet
void cmd_memory(const MemoryOptions& o, Deps& deps);
void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler);

struct UploadOptions {};  // not built yet
void cmd_upload(const UploadOptions& o, Deps& deps);
void register_upload(Cmd& root, CommandTable& commands, const std::function<void(const UploadOptions&)>& handler);

struct DownloadOptions {};  // not built yet
void cmd_download(const DownloadOptions& o, Deps& deps);
void register_download(Cmd& root, CommandTable& commands, const std::function<void(const DownloadOptions&)>& handler);

struct SkillOptions {};  // not built yet
void cmd_skill(const SkillOptions& o, Deps& deps);
void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler);

}  // namespace kiv
