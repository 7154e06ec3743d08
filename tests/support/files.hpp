#pragma once
// Folders and files for tests: a fresh folder that goes away with the test,
// and whole-file reads and writes.
#include <filesystem>
#include <string>

namespace kivtest {

// A new, empty folder under TMPDIR (or /tmp), its name unique to this run;
// removed with everything in it at destruction, read-only folders included.
class TempDir {
 public:
  // prefix starts the folder's name, so one left behind says whose it was.
  explicit TempDir(const std::string& prefix = "kiv-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, with symbolic links resolved.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents with text, as bytes, making the folders it needs.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace kivtest
