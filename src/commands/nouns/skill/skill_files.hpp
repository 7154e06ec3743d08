#pragma once
// Reading a local skill directory into the file records that skill creation
// and update send (`kiv create skill`, `kiv skill create|update`).
#include <string>
#include <vector>

#include "client/deps.hpp"
#include "commands/common/local_files.hpp"

namespace kiv {

struct SkillFile {
  std::string path;     // relative to the directory, components joined by "/"
  std::string content;  // the whole text, line ends as "\n"
};

// Every regular file under `dir` (symbolic links to files followed, linked
// folders listed but not entered, unlistable folders passed over), sorted by
// path components, read as strict UTF-8 with "\r\n" and "\r" turned into
// "\n". A file that is not UTF-8 is skipped with a warning on standard
// output. Ends the command (status 1, a red line on standard error) when
// `dir` is not a directory, when a file cannot be read, or when no file was
// taken.
std::vector<SkillFile> _collect_skill_files(Deps& deps, const std::string& dir);

}  // namespace kiv
