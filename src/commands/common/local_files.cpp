/*
 * Replaces files by filling a temporary file beside the target and then moving it to the target's
 * name, and finds where relative names land below a root folder. An AtomicFile is constructed,
 * written to in pieces, and finished by one commit() or commit_new(); its destructor clears away
 * whatever fd_ and temp_ still hold. place_inside() takes components as name_components() splits
 * them and gives a path to write to. The folder walk gathers entries recursively, then sorts them
 * by component so that the result does not depend on the order the disk lists them in.
 */
#include "commands/common/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace fs = std::filesystem;

// The error number is a parameter so that errno is read at the call, before building the text can
// change it.
LocalFileError local_error(std::string_view verb, const fs::path& path, int error) {
  return LocalFileError("cannot " + std::string(verb) + " '" + safe_text(path.string()) + "': " + std::strerror(error));
}

// ── AtomicFile ───────────────────────────────────────────────────────────

AtomicFile::AtomicFile(fs::path target, bool follow_link) : target_(std::move(target)) {
  std::error_code ec;
  if (follow_link && fs::is_symlink(target_, ec)) {
    // A dangling link is replaced rather than followed into the unknown.
    if (fs::path resolved = fs::canonical(target_, ec); !ec) target_ = std::move(resolved);
  }
  // A bare name such as "a.txt" has no parent, so its temporary file is made in ".".
  const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + target_.filename().string() + ".kiv-XXXXXX")).string();
  // mkostemp writes the name it chose over the X's, so tmpl holds the real path afterwards.
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd_ < 0) throw local_error("write", target_, errno);
  temp_ = tmpl;

  // mkstemp makes the file 0600; the result should look like any other file
  // written here, or keep the mode of the file it replaces.
  struct stat st {};
  mode_t mode;
  if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode);
}

// After a successful commit both members are already reset and nothing happens here. After a
// failed one temp_ is still set, so the temporary file goes.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw local_error("write", target_, errno);
    }
    // write() may take fewer bytes than it was given; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
}

void AtomicFile::commit() {
  const int fd = fd_;
  // Reset before close(), so that the destructor does not close the same number again when close()
  // fails.
  fd_ = -1;
  // close() can report a write error that was held back, so it is checked before the rename: the
  // earlier file is still in place if it fails.
  if (::close(fd) != 0) throw local_error("write", target_, errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw local_error("write", target_, errno);
  temp_.clear();
}

void AtomicFile::commit_new() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw local_error("write", target_, errno);
  // A hard link is made only where no name is: the no-replace rename that
  // every POSIX system has.
  int r = ::link(temp_.c_str(), target_.c_str());
  // Saved at once, since later calls may overwrite errno. EEXIST is final, as the name is taken;
  // other errors may get a second try below.
  int e = errno;
#ifdef RENAME_NOREPLACE
  if (r != 0 && e != EEXIST) {  // a file system without hard links
    r = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    e = errno;
    if (r == 0) {
      temp_.clear();
      return;
    }
  }
#endif
  if (r != 0) throw local_error("write", target_, e);
  ::unlink(temp_.c_str());
  // The link gave the file a second name, so dropping the temporary one left the target in place.
  temp_.clear();
}

void write_file_atomically(const fs::path& target, std::string_view bytes, bool follow_link) {
  AtomicFile f(target, follow_link);
  f.write(bytes);
  f.commit();
}

// ── Names and places ─────────────────────────────────────────────────────

std::string normal_form(std::string_view typed) {
  const bool absolute = !typed.empty() && typed.front() == '/';
  std::string o;
  // "/a//./b/" gives "/a/b" and "./" gives ".". A ".." component is kept, not resolved.
  for (const std::string& c : name_components(typed)) {
    if (!o.empty()) o.push_back('/');
    o += c;
  }
  if (absolute) return "/" + o;
  return o.empty() ? "." : o;
}

std::vector<std::string> name_components(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // With "<=", the piece after a trailing "/" is visited too; it is empty and dropped. An empty
  // name takes one turn and yields no components.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view c = name.substr(start, slash - start);
    if (!c.empty() && c != ".") parts.emplace_back(c);
    start = slash + 1;
  }
  return parts;
}

bool has_dot_dot(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

namespace {

bool within(const fs::path& resolved, const fs::path& root) {
  // Compared by component, not by leading text: under "/r", "/r/a" gives "a" and is inside, while
  // "/rx" gives "../rx" and is not. The root itself gives "." and counts as inside.
  const fs::path rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<fs::path> place_inside(const fs::path& root, const std::vector<std::string>& components,
                                     bool last_is_folder) {
  std::error_code ec;
  // The root is resolved first because within() compares text alone, so both of its paths must be
  // free of links.
  const fs::path top = fs::canonical(root, ec);
  if (ec) throw local_error("open folder", root, ec.value());
  // Without components there is no file name to write to; only a folder can land on the root
  // itself.
  if (components.empty()) return last_is_folder ? std::optional<fs::path>(top) : std::nullopt;
  fs::path cur = top;
  const std::size_t folders = last_is_folder ? components.size() : components.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    fs::path next = cur / components[i];
    // Looks at the entry itself, not at what it links to, so that a link is noticed before it is
    // followed.
    const fs::file_status st = fs::symlink_status(next, ec);
    if (fs::is_symlink(st)) {
      fs::path resolved = fs::canonical(next, ec);
      // A dangling link cannot be resolved and ends here as well.
      if (ec || !within(resolved, top)) return std::nullopt;
      if (!fs::is_directory(resolved, ec)) throw local_error("create folder", next, ENOTDIR);
      cur = std::move(resolved);
    } else if (fs::is_directory(st)) {
      cur = std::move(next);
    } else if (!fs::exists(st)) {
      // EEXIST is accepted because the folder may have been made since it was looked up.
      if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) throw local_error("create folder", next, errno);
      cur = std::move(next);
    } else {
      throw local_error("create folder", next, EEXIST);
    }
  }
  if (last_is_folder) return cur;
  return cur / components.back();
}

std::size_t count_regular_files(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const std::string& rel : _skill_dir_entries(dir)) {
    // This test follows links, which is why a link to a file counts; an entry that cannot be
    // examined does not.
    if (fs::is_regular_file(fs::path(dir) / rel, ec)) ++n;
  }
  return n;
}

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
    // is_directory() follows links, so the second test is what keeps linked folders from being
    // entered and a link to a parent from recursing without end.
    if (entry.is_directory(sec) && !entry.is_symlink(sec)) walk(root, child, out);
  }
}

}  // namespace

bool path_components_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j < b.size();
    const std::size_t ea = std::min(a.find('/', i), a.size());
    const std::size_t eb = std::min(b.find('/', j), b.size());
    const std::string_view ca(a.data() + i, ea - i), cb(b.data() + j, eb - j);
    // "a/b.md" comes before "a-c.md" because "a" is a leading part of "a-c.md"; comparing whole
    // strings would reverse them, as "-" sorts before "/".
    if (ca != cb) return ca < cb;  // std::string_view compares bytes as unsigned char
    i = ea + 1;
    j = eb + 1;
    // The path that ends first is the lesser. Equal paths give false, as std::sort requires.
    if (ea == a.size() || eb == b.size()) return ea == a.size() && eb < b.size();
  }
}

bool utf8_text(std::string& s) {
  // Text that repair would change was not valid UTF-8; this returns before s is replaced.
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

std::vector<std::string> _skill_dir_entries(const std::string& dir) {
  std::vector<std::string> entries;
  walk(fs::path(dir), fs::path(), entries);
  std::sort(entries.begin(), entries.end(), path_components_less);
  return entries;
}

}  // namespace kiv
