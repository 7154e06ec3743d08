/*
 * Turns a folder into a sorted list of its text files with their contents, or into a plain list of
 * its entries. Both collectors walk the tree and then sort by path component, since directory
 * iteration promises no order. The file collector goes on to read the regular files, skips with a
 * warning those that are not UTF-8, and fails when no file is left.
 */
#include "commands/common/skill_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Every entry under `root` as paths relative to it; linked folders are
// listed and not entered, folders that cannot be listed are passed over.
void walk(const fs::path& root, const fs::path& rel, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(root / rel, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const fs::path child = rel / entry.path().filename();
    out.push_back(child.generic_string());
    std::error_code sec;
    // is_directory follows links, so the is_symlink test is what stops a link to a parent folder
    // from recursing without end.
    if (entry.is_directory(sec) && !entry.is_symlink(sec)) walk(root, child, out);
  }
}

}  // namespace

// Compares component by component, so "a/b" sorts before "a.txt" ("a" < "a.txt"), where a plain
// string comparison would put '.' before '/'. A leading part of the other path sorts first; equal
// paths give false, as std::sort requires.
bool path_components_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j < b.size();
    const std::size_t ea = std::min(a.find('/', i), a.size());
    const std::size_t eb = std::min(b.find('/', j), b.size());
    const std::string_view ca(a.data() + i, ea - i), cb(b.data() + j, eb - j);
    if (ca != cb) return ca < cb;  // std::string_view compares bytes as unsigned char
    i = ea + 1;
    j = eb + 1;
    if (ea == a.size() || eb == b.size()) return ea == a.size() && eb < b.size();
  }
}

// Returns false with `s` untouched when repairing it would change it. Otherwise rewrites the line
// ends in place: "a\r\nb\rc" becomes "a\nb\nc".
bool utf8_text(std::string& s) {
  if (utf8_repair(s) != s) return false;
  std::string o;
  o.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      o.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      o.push_back(s[i]);
    }
  }
  s.swap(o);
  return true;
}

std::vector<SkillFile> _collect_skill_files(Deps& deps, const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fail(deps.io, "'" + dir + "' is not a directory.");
  }
  std::vector<std::string> entries;
  walk(fs::path(dir), fs::path(), entries);
  std::sort(entries.begin(), entries.end(), path_components_less);

  std::vector<SkillFile> files;
  for (const auto& rel : entries) {
    const fs::path full = fs::path(dir) / rel;
    if (!fs::is_regular_file(full, ec)) continue;  // folders, broken links, devices
    std::ifstream in(full, std::ios::binary);
    std::ostringstream ss;
    // An empty file sets failbit on `ss`, not on `in`, so the check below does not take it for a
    // read failure.
    if (in) ss << in.rdbuf();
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
  if (files.empty()) {
    fail(deps.io, "no readable files found in '" + dir + "'.");
  }
  return files;
}

// Unlike the collector above, this keeps folders, links and binary files, and gives an empty list
// when `dir` cannot be listed.
std::vector<std::string> _skill_dir_entries(const std::string& dir) {
  std::vector<std::string> entries;
  walk(fs::path(dir), fs::path(), entries);
  std::sort(entries.begin(), entries.end(), path_components_less);
  return entries;
}

}  // namespace kiv
