#pragma once
// The content stores, as the command tree binds them: the platform's file
// store (upload, download), skills and memories.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "commands/common/safe_extract.hpp"
#include "util/cli_support.hpp"

namespace kiv {

struct MemoryOptions {
  std::optional<std::string> memory_action;  // as typed; empty when none was given
  std::string memory_name;
  std::optional<std::string> ns;
  std::string path;  // cat, put, rm: the entry; versions: the --path filter
  std::string src, dst;                    // mv
  std::optional<std::string> prefix;       // ls
  std::optional<int> depth;                // ls
  std::optional<std::string> content;      // put
  std::optional<std::string> from_file;    // put
  std::string from_dir;                    // import
  std::string to_dir;                      // export
  ExtractLimitOptions limits;              // export
  int limit = 50;                          // versions
  std::string version_id;                  // show-version, restore, redact
};
void cmd_memory(const MemoryOptions& o, Deps& deps);
void register_memory(Cmd& root, CommandTable& commands, const std::function<void(const MemoryOptions&)>& handler);

struct UploadOptions {
  std::string file;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> ns;
};
void cmd_upload(const UploadOptions& o, Deps& deps);
void register_upload(Cmd& root, CommandTable& commands, const std::function<void(const UploadOptions&)>& handler);

struct DownloadOptions {
  std::string name;
  std::optional<std::string> output;
  bool clobber = false;  // a file there under the name the platform chose may be replaced
  std::optional<int> version;
  std::optional<std::string> ns;
};
void cmd_download(const DownloadOptions& o, Deps& deps);
void register_download(Cmd& root, CommandTable& commands, const std::function<void(const DownloadOptions&)>& handler);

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
};
void cmd_skill(const SkillOptions& o, Deps& deps);
void register_skill(Cmd& root, CommandTable& commands, const std::function<void(const SkillOptions&)>& handler);


// Every command of the family, bound to the process's deps: memory, upload,
// download, skill.
void register_content(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
