#pragma once
// The content stores, as the command tree binds them: the platform's file
// store (upload, download); skills and memories are their nouns' own.
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/cli_support.hpp"

namespace kiv {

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

// Every command of the family, bound to the process's deps: memory, upload,
// download, skill.
void register_content(Cmd& root, CommandTable& commands, Deps& deps);

}  // namespace kiv
