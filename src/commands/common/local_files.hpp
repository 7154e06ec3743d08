#pragma once
// The local disk as the content commands and nouns use it: whole files
// replaced only once complete, paths from the network kept inside the
// folder the user named, the shapes of typed paths in messages, and the walk
// and text reading of a local folder that is sent up.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// A local file that cannot be read or written; what() names the path
// ("cannot write 'out/a.txt': Permission denied").
struct LocalFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "cannot {verb} '{path}': {strerror(error)}".
LocalFileError local_error(std::string_view verb, const std::filesystem::path& path, int error);

// A file written through a temporary file beside it (same folder, so the
// rename cannot cross file systems) and renamed into place by commit(). Until
// then the earlier file at the target, if any, is untouched; a writer that is
// destroyed without commit() removes its temporary file. The new file gets
// the mode of the file it replaces, or the usual mode of a new file.
class AtomicFile {
 public:
  // With `follow_link`, a symbolic link at the target is written through (the
  // file it names is replaced, the link stays), as a typed output path
  // expects; without, the link itself is replaced.
  explicit AtomicFile(std::filesystem::path target, bool follow_link = true);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::string_view bytes);
  void commit();
  // As commit(), but only when nothing is at the target, not even a link:
  // LocalFileError (File exists) otherwise, and the temporary file goes.
  void commit_new();
  std::uint64_t written() const { return written_; }

 private:
  std::filesystem::path target_, temp_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

// The whole file, written as above.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes, bool follow_link = true);

// A path as typed, in normal form: empty and "." components and repeated or
// trailing "/" removed, a leading "/" kept, "." when nothing is left.
std::string normal_form(std::string_view typed);

// Components of a relative name from an archive or the platform, split at
// "/", with empty and "." components dropped.
std::vector<std::string> name_components(std::string_view name);

// True when the name, split at "/", has a ".." component.
bool has_dot_dot(std::string_view name);

// Where `components` lands under `root` (an existing folder), with every
// folder on the way created (the last component too when `last_is_folder`);
// nothing when a symbolic link on the way leads outside `root`. A link at the
// end is not followed: writing with AtomicFile(..., false) replaces it.
// Throws LocalFileError when a folder cannot be made.
std::optional<std::filesystem::path> place_inside(const std::filesystem::path& root,
                                                  const std::vector<std::string>& components, bool last_is_folder);

// The regular files under `dir` (links to files counted, linked folders not
// entered), as the skill directory walk finds them.
std::size_t count_regular_files(const std::string& dir);

// Every entry under `dir` (files, folders, links), relative to it and sorted
// by path components: linked folders are listed but not entered, folders that
// cannot be listed are passed over; empty when `dir` cannot be listed.
std::vector<std::string> _skill_dir_entries(const std::string& dir);

// The comparison of the walk's order: component by component, each by byte,
// a leading part first ("a/b.md" before "a-c.md").
bool path_components_less(const std::string& a, const std::string& b);

// Text as the skill and manifest readers take it: "\r\n" and a lone "\r"
// become "\n"; nothing when the bytes are not valid UTF-8.
bool utf8_text(std::string& bytes);

}  // namespace kiv
