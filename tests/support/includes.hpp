#pragma once
// Every quoted #include of every C++ file below a folder, for the tests that
// hold a tree to its layers.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

namespace kivtest {

struct Include {
  std::string from;   // the including file, relative to the folder
  std::string to;     // what it names between the quotes
  std::string where;  // "path:line: text", for a failure's message
};

// Calls `each` for every include found; returns how many files were read.
inline std::size_t for_each_include(const std::filesystem::path& root, const std::function<void(const Include&)>& each) {
  namespace fs = std::filesystem;
  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    ++files;
    const std::string from = fs::relative(e.path(), root).generic_string();
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (std::regex_search(line, m, include))
        each({from, m[1], e.path().string() + ":" + std::to_string(n) + ": " + line});
    }
  }
  return files;
}

}  // namespace kivtest
