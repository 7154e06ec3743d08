/*
 * Turns a local skill folder into the path and text records that skill_body puts into a request.
 * Entries are listed first, then filtered and read whole, one at a time, so the result keeps the
 * order of the listing.
 */
#include "commands/nouns/skill/skill_files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/text.hpp"

namespace kiv {

namespace fs = std::filesystem;

std::vector<SkillFile> _collect_skill_files(Deps& deps, const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fail(deps.io, "'" + dir + "' is not a directory.");
  }
  const std::vector<std::string> entries = _skill_dir_entries(dir);

  std::vector<SkillFile> files;
  for (const auto& rel : entries) {
    const fs::path full = fs::path(dir) / rel;
    if (!fs::is_regular_file(full, ec)) continue;  // folders, broken links, devices
    std::ifstream in(full, std::ios::binary);
    std::ostringstream ss;
    if (in) ss << in.rdbuf();
    // An empty file passes: copying no characters sets the fail bit on `ss`, not on `in`, so only
    // the input stream is tested.
    if (!in || in.bad()) {
      fail(deps.io, "cannot read '" + full.string() + "': " + std::strerror(errno));
    }
    std::string text = ss.str();
    if (!utf8_text(text)) {
      deps.io.outln("Warning: skipping binary file '" + rel + "'");
      continue;
    }
    files.push_back({rel, std::move(text)});
  }
  // Also reached when the folder holds nothing but binary files.
  if (files.empty()) {
    fail(deps.io, "no readable files found in '" + dir + "'.");
  }
  return files;
}

}  // namespace kiv
