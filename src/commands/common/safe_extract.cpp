/*
 * Unpacks an in-memory tar.gz or ZIP archive into an existing folder and turns command-line
 * options into size caps. extract_archive reads the members in order and hands files, folders and
 * links to a SafeExtraction, which checks names, writes files and folders at once and queues real
 * links for later. New bytes for a file that was there before wait in a temporary file; finish()
 * renames those into place, makes the queued links and removes the symbolic ones that lead
 * outside. If finish() does not get to its end, the destructor runs undo(), which works from the
 * recorded paths.
 */
#include "commands/common/safe_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "client/deps.hpp"
#include "util/cli_support.hpp"
#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Drops empty and "." parts, so "a//./b/" gives a and b. ".." is kept for the callers to judge.
std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view c = p.substr(start, slash - start);
    if (!c.empty() && c != ".") out.emplace_back(c);
    start = slash + 1;
  }
  return out;
}

// Joins the first n parts. Over all parts of an accepted name this is the key used in own_files_
// and pending_, so different spellings of one path meet in one entry.
std::string joined(const std::vector<std::string>& parts, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) s.push_back('/');
    s += parts[i];
  }
  return s;
}

// Describes a link itself, not what it points at; the checks for links on the way depend on that.
// On false, errno is still that of lstat, and ensure_folders reads it at once.
bool lstat_of(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

std::string cannot_write(std::string_view shown, int error) {
  return "cannot write " + std::string(shown) + ": " + std::strerror(error);
}

// Owns one descriptor and closes it unless release() handed it on.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes, std::string_view shown) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ExtractError(cannot_write(shown, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether a link stored as `link` pointing at `target` stays inside the
// folder when read as text, without looking at the disk.
bool lexically_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // For the link a/b the depth starts at 1: "../c" goes to 0 and back to 1 and is inside,
  // "../../c" reaches -1 and is not.
  long depth = static_cast<long>(link.size()) - 1;  // the link's own folder
  for (const std::string& c : components(target)) {
    if (c == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

}  // namespace

// ── SafeExtraction ───────────────────────────────────────────────────────

SafeExtraction::SafeExtraction(fs::path dest, ExtractRules rules, SkipFn skip)
    : dest_(std::move(dest)), rules_(std::move(rules)), top_(components(rules_.top)), skip_(std::move(skip)) {
  std::error_code ec;
  // A path that exists but is no folder sets no error code, hence the ENOTDIR.
  if (!fs::is_directory(dest_, ec)) {
    throw ExtractError(cannot_write(dest_.string(), ec ? ec.value() : ENOTDIR));
  }
  // The mask can only be read by setting it, so it is put back at once. It is kept because fchmod,
  // unlike open, does not apply it.
  umask_ = ::umask(0);
  ::umask(umask_);
}

SafeExtraction::~SafeExtraction() {
  // Any exception between construction and the end of finish() gets here with done_ false.
  if (!done_) undo();
}

void SafeExtraction::count_member() {
  // Counts first, then compares: with a cap of 3 the third member passes and the fourth throws.
  if (++members_ > rules_.limits.max_members) {
    throw ExtractCapError("more than " + std::to_string(rules_.limits.max_members) + " members", false);
  }
}

void SafeExtraction::add_bytes(std::uint64_t n) {
  // Compares with what is left instead of adding, so a huge n cannot wrap around. With a cap of
  // 100 and 90 bytes counted, 10 more pass and 11 throw, before they are written.
  if (n > rules_.limits.max_bytes - std::min(bytes_, rules_.limits.max_bytes)) {
    throw ExtractCapError("more than " + std::to_string(rules_.limits.max_bytes) + " bytes", true);
  }
  bytes_ += n;
}

fs::path SafeExtraction::at(const std::vector<std::string>& parts, std::size_t n) const {
  fs::path p = dest_;
  for (std::size_t i = 0; i < n && i < parts.size(); ++i) p /= parts[i];
  return p;
}

// Gives the name's parts, or nothing after reporting the refusal through skip_. The parts are
// empty for a name such as "./", so callers must check for that before using the last part.
std::optional<std::vector<std::string>> SafeExtraction::accept(std::string_view name) {
  const auto refuse = [&](const std::string& why) {
    skip_(name, Skip::Refused, why);
    return std::nullopt;
  };
  if (!name.empty() && name.front() == '/') return refuse("absolute name");
  std::vector<std::string> parts = components(name);
  for (const auto& c : parts)
    if (c == "..") return refuse("'..' in its name");
  // Compares whole parts: with top "a/b", "a/b/c" is taken, while "a/bc" and the shorter "a" are
  // refused.
  if (!top_.empty() && (parts.size() < top_.size() || !std::equal(top_.begin(), top_.end(), parts.begin()))) {
    return refuse("outside the copied entry");
  }
  return parts;
}

// Makes the first `count` folders of the path where missing, outermost first. False means that
// something other than a folder is in the way; it has been reported by then, so the caller just
// drops the member.
bool SafeExtraction::ensure_folders(const std::vector<std::string>& parts, std::size_t count, std::string_view shown) {
  for (std::size_t i = 1; i <= count; ++i) {
    const fs::path p = at(parts, i);
    struct stat st {};
    if (!lstat_of(p, st)) {
      if (errno != ENOENT) throw ExtractError(cannot_write(shown, errno));
      if (::mkdir(p.c_str(), 0777) != 0) throw ExtractError(cannot_write(shown, errno));
      // Parents are recorded before their children, which lets undo() walk the list backwards and
      // find folders already emptied.
      made_.push_back(p);
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      skip_(shown, Skip::Refused, "would be written through the link " + joined(parts, i));
    } else {
      ++kept_;
      skip_(shown, Skip::Kept, "the file " + joined(parts, i) + " is in the way");
    }
    return false;
  }
  return true;
}

void SafeExtraction::folder(std::string_view name) {
  const auto parts = accept(name);
  if (!parts || parts->empty()) return;
  if (ensure_folders(*parts, parts->size(), name)) ++written_;
}

// Compares block by block and takes the blocks from `next` as it goes, so after a mismatch the
// member can no longer be written from the same source.
bool SafeExtraction::same_bytes(const fs::path& file, const std::function<bool(std::string_view&)>& next) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::string mine;
  std::string_view block;
  while (next(block)) {
    mine.resize(block.size());
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = ::read(fd.get(), mine.data() + got, block.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file here means the file on disk is shorter than the member.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    if (std::string_view(mine) != block) return false;
  }
  char extra;
  // All blocks matched; the file is the same only if it has no byte beyond them.
  return ::read(fd.get(), &extra, 1) == 0;
}

// An existing folder is kept. An older file is kept, or replaced through a temporary file, as the
// rules say. A file from an earlier member gives way to the later one, and a free place gets a new
// file.
void SafeExtraction::file(std::string_view name, const std::function<bool(std::string_view&)>& next, mode_t mode) {
  const auto parts = accept(name);
  if (!parts || parts->empty()) return;
  if (!ensure_folders(*parts, parts->size() - 1, name)) return;
  const fs::path p = at(*parts, parts->size());
  const std::string rel = joined(*parts, parts->size());
  // Without apply_modes and with a mask of 022, 0666 becomes 0644.
  const mode_t fresh = (rules_.apply_modes ? (mode & 0777) : 0666) & ~umask_;

  // Takes over the descriptor and closes it itself, because an error in writing may show only at
  // close.
  const auto fill = [&](int fd) {
    std::string_view block;
    while (next(block)) {
      add_bytes(block.size());
      write_all(fd, block, name);
    }
    if (::close(fd) != 0) throw ExtractError(cannot_write(name, errno));
  };

  struct stat st {};
  const bool there = lstat_of(p, st);
  if (there && S_ISDIR(st.st_mode)) {
    ++kept_;
    skip_(name, Skip::Kept, "a folder is in the way");
    return;
  }
  const bool ours = own_files_.count(rel) > 0;
  if (there && !ours && !rules_.replace) {
    // The comparison writes nothing, so these bytes do not count toward the cap.
    if (S_ISREG(st.st_mode) && same_bytes(p, next)) {
      ++written_;
      return;
    }
    ++kept_;
    skip_(name, Skip::Kept, S_ISLNK(st.st_mode) ? "a link is there" : "the file exists");
    return;
  }
  // A name in own_files_ but not in pending_ has its file at its final place, which must be
  // cleared for the O_EXCL open below. One still in pending_ has the older file there, so it takes
  // the next branch and gets a new temporary file.
  if (there && (ours ? pending_.count(rel) == 0 : false)) {
    // A file this extraction made, named again later in the archive.
    if (::unlink(p.c_str()) != 0) throw ExtractError(cannot_write(name, errno));
  } else if (there) {
    // The new bytes wait beside the old file until the extraction is through.
    std::string tmpl = (p.parent_path() / ("." + p.filename().string() + ".kiv-XXXXXX")).string();
    // The temporary name adds 12 bytes, so 240 become 252, within the 255 that common file systems
    // allow for a name.
    if (tmpl.size() >= 4096 || p.filename().string().size() > 240) {
      throw ExtractError(cannot_write(name, ENAMETOOLONG));
    }
    const int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (raw < 0) throw ExtractError(cannot_write(name, errno));
    Fd fd(raw);
    // A second member of the same name supersedes the first: its temporary file goes, and finish()
    // renames only the last one.
    if (auto old = pending_.find(rel); old != pending_.end()) {
      ::unlink(old->second.c_str());
      old->second = tmpl;
    } else {
      pending_[rel] = tmpl;
    }
    // mkostemp makes the file readable and writable by its owner only, so the mode must be set. A
    // replaced regular file keeps its old bits unless modes come from the archive; in place of a
    // link the new file gets the fresh mode.
    const mode_t keep = !rules_.apply_modes && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : fresh;
    ::fchmod(fd.get(), keep);
    own_files_.insert(rel);
    fill(fd.release());
    ++written_;
    return;
  }
  // O_EXCL makes the open fail if something has appeared at the path since the lstat, rather than
  // write into it.
  const int raw = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fresh);
  if (raw < 0) throw ExtractError(cannot_write(name, errno));
  // Recorded before the bytes are written, so that undo() also removes a half-written file.
  made_.push_back(p);
  own_files_.insert(rel);
  fill(raw);
  ++written_;
}

// Only checks and queues when links are wanted; make_link creates them from finish(), when the
// files are in place.
void SafeExtraction::link(std::string_view name, std::string_view target, bool hard) {
  const auto parts = accept(name);
  if (!parts || parts->empty()) return;
  if (!rules_.make_links) {
    // Stored as its target's text, as a file; never as a link.
    if (hard || !lexically_inside(*parts, target)) {
      skip_(name, Skip::Refused, "link to " + std::string(target) + " leaves the destination");
      return;
    }
    file_bytes(name, target);
    return;
  }
  if (hard) {
    if (!target.empty() && target.front() == '/') {
      skip_(name, Skip::Refused, "hard link to " + std::string(target) + ": absolute name");
      return;
    }
    auto tparts = components(target);
    for (const auto& c : tparts) {
      if (c == "..") {
        skip_(name, Skip::Refused, "hard link to " + std::string(target) + ": '..' in its name");
        return;
      }
    }
    // The target is stored in normal form, "./a//b" as "a/b", since make_link looks it up in
    // own_files_.
    links_.push_back({*parts, std::string(name), joined(tparts, tparts.size()), true});
    return;
  }
  if (target.empty() || target.front() == '/') {
    skip_(name, Skip::Refused, "link to an absolute path");
    return;
  }
  links_.push_back({*parts, std::string(name), std::string(target), false});
}

// Creates one queued link, with the same rules for what is in the way as file(). Symbolic links
// are added to `made` so that finish() can judge where they lead.
void SafeExtraction::make_link(const Deferred& d, std::vector<const Deferred*>& made) {
  if (!ensure_folders(d.parts, d.parts.size() - 1, d.shown)) return;
  const fs::path p = at(d.parts, d.parts.size());
  const std::string rel = joined(d.parts, d.parts.size());
  if (d.hard) {
    struct stat tst {};
    // own_files_ leaves out files that were kept, so a hard link never ties the copy to a file
    // that was there before. The type check is needed because links are listed there too.
    if (own_files_.count(d.target) == 0 || !lstat_of(dest_ / d.target, tst) || !S_ISREG(tst.st_mode)) {
      skip_(d.shown, Skip::Refused, "hard link to " + d.target + ": not a file of this copy");
      return;
    }
  }
  struct stat st {};
  if (lstat_of(p, st)) {
    if (S_ISDIR(st.st_mode)) {
      ++kept_;
      skip_(d.shown, Skip::Kept, "a folder is in the way");
      return;
    }
    const bool ours = own_files_.count(rel) > 0;
    if (!ours && !rules_.replace) {
      std::error_code ec;
      // A symbolic link already there with the same target text counts as written, like a file
      // with the same bytes.
      if (!d.hard && S_ISLNK(st.st_mode) && fs::read_symlink(p, ec) == fs::path(d.target)) {
        ++written_;
        return;
      }
      ++kept_;
      skip_(d.shown, Skip::Kept, "the file exists");
      return;
    }
    // Neither link nor symlink replaces an existing path, so the place is cleared first.
    if (::unlink(p.c_str()) != 0) throw ExtractError(cannot_write(d.shown, errno));
  }
  const int r = d.hard ? ::link((dest_ / d.target).c_str(), p.c_str()) : ::symlink(d.target.c_str(), p.c_str());
  if (r != 0) throw ExtractError(cannot_write(d.shown, errno));
  made_.push_back(p);
  own_files_.insert(rel);
  ++written_;
  if (!d.hard) made.push_back(&d);
}

// Whether the link at `link` resolves inside the copied entry when followed
// on disk, link after link, as the system would.
bool SafeExtraction::link_stays_inside(const std::vector<std::string>& link) const {
  const auto is_link = [&](const std::vector<std::string>& parts) {
    struct stat st {};
    return lstat_of(at(parts, parts.size()), st) && S_ISLNK(st.st_mode);
  };
  // `here` is the folder reached so far and `rest` the steps still to take. A path that does not
  // exist is walked like a plain name, so a dangling link can still count as inside.
  std::vector<std::string> here(link.begin(), link.end() - 1);  // the folder holding the link
  std::deque<std::string> rest;
  {
    std::error_code ec;
    const fs::path target = fs::read_symlink(at(link, link.size()), ec);
    if (ec || target.is_absolute()) return false;
    for (auto& c : components(target.string())) rest.push_back(std::move(c));
  }
  int hops = 0;
  while (!rest.empty()) {
    std::string c = std::move(rest.front());
    rest.pop_front();
    if (c == "..") {
      // Going up from the copied entry itself would leave it: with top "a", ".." from a/s is fine,
      // but from a it is refused.
      if (here.size() <= top_.size()) return false;
      here.pop_back();
      continue;
    }
    here.push_back(std::move(c));
    if (!is_link(here)) continue;
    // Bounds the walk, so two links that point at each other end in a refusal.
    if (++hops > 40) return false;
    std::error_code ec;
    const fs::path target = fs::read_symlink(at(here, here.size()), ec);
    if (ec || target.is_absolute()) return false;
    // A link's target is read from the folder holding the link, so its name comes off and the
    // target's steps go before the remaining ones.
    here.pop_back();
    auto more = components(target.string());
    rest.insert(rest.begin(), more.begin(), more.end());
  }
  return here.size() >= top_.size() && std::equal(top_.begin(), top_.end(), here.begin());
}

std::size_t SafeExtraction::finish() {
  // Renames come before links, because a hard link made earlier would share the old file's
  // contents. Each entry is erased once renamed, so undo() does not look for its temporary file.
  for (auto it = pending_.begin(); it != pending_.end();) {
    const fs::path final_path = dest_ / it->first;
    if (::rename(it->second.c_str(), final_path.c_str()) != 0) throw ExtractError(cannot_write(it->first, errno));
    it = pending_.erase(it);
  }
  // Links come last, hard links before symbolic ones, so that no file of the
  // archive is ever written through a link the archive made.
  std::stable_partition(links_.begin(), links_.end(), [](const Deferred& d) { return d.hard; });
  // Points into links_, which must not grow or be reordered from here on.
  std::vector<const Deferred*> made;
  for (const Deferred& d : links_) make_link(d, made);
  // Where a link leads depends on the links it passes through, which may have
  // come later in the archive: each is judged once all are there, and judged
  // again when the removal of another changed the way.
  for (bool removed = true; removed;) {
    // Each further pass needs a removal, and a removed link is set to null, so the loop ends.
    removed = false;
    for (auto& d : made) {
      if (!d || link_stays_inside(d->parts)) continue;
      const fs::path p = at(d->parts, d->parts.size());
      ::unlink(p.c_str());
      made_.erase(std::remove(made_.begin(), made_.end(), p), made_.end());
      skip_(d->shown, Skip::Refused, "link to " + d->target + " leaves the destination");
      d = nullptr;
      removed = true;
      // make_link had counted this link as written.
      --written_;
    }
  }
  done_ = true;
  return written_;
}

// Works backwards, so a folder's contents go before the folder.
void SafeExtraction::undo() {
  for (const auto& [rel, temp] : pending_) ::unlink(temp.c_str());
  pending_.clear();
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    struct stat st {};
    // A path can be listed twice when a later member replaced an earlier one; the second visit
    // finds nothing.
    if (!lstat_of(*it, st)) continue;
    if (S_ISDIR(st.st_mode)) {
      ::rmdir(it->c_str());  // only when nothing else landed in it
    } else {
      ::unlink(it->c_str());
    }
  }
  made_.clear();
  own_files_.clear();
  done_ = true;
}

// ── Archives ─────────────────────────────────────────────────────────────

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string why(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// The library converts member names into the locale's character set, and a
// program that never chose a locale has one without letters beyond ASCII:
// UTF-8 names (café.md) were lost on the way. For as long as this lives, the
// thread reads names as UTF-8; other bytes still pass as they are.
class Utf8Names {
 public:
  Utf8Names() {
    // System libraries differ in which of these names they know. If none loads, loc_ stays zero
    // and the thread keeps its locale.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      loc_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (loc_) break;
    }
    if (loc_) old_ = ::uselocale(loc_);
  }
  ~Utf8Names() {
    // The thread must be back on its old locale before the new one is freed.
    if (!loc_) return;
    ::uselocale(old_);
    ::freelocale(loc_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t loc_ = static_cast<locale_t>(0);
  locale_t old_ = static_cast<locale_t>(0);
};

}  // namespace

std::size_t extract_archive(std::string_view bytes, ArchiveKind kind, const fs::path& dest, const ExtractRules& rules,
                            const SkipFn& skip, std::size_t* kept) {
  // Declared before the reader, so the UTF-8 locale is in force for as long as the reader exists.
  const Utf8Names utf8;
  std::unique_ptr<archive, ReadFree> holder(archive_read_new());
  archive* in = holder.get();
  if (!in) throw ExtractError("cannot start the archive reader");
  const bool zip = kind == ArchiveKind::Zip;
  if (zip) {
    archive_read_support_format_zip(in);
  } else {
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
  }
  // The reader works on the caller's buffer without copying it, so `bytes` must stay valid until
  // the end.
  if (archive_read_open_memory(in, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw ExtractError("cannot read the archive: " + why(in));
  }
  const auto unreadable = [&] { return ExtractError("cannot read the archive: " + why(in)); };

  SafeExtraction x(dest, rules, skip);
  // A name as its bytes: tar names are taken as they are; ZIP names are
  // UTF-8 (flagged or in the Unicode path field) or else read as they are.
  const auto text = [zip](const char* (*utf8)(archive_entry*), const char* (*raw)(archive_entry*), archive_entry* e) {
    const char* s = zip ? utf8(e) : raw(e);
    if (!s) s = zip ? raw(e) : utf8(e);
    return std::string(s ? s : "");
  };
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(in, &e);
    if (r == ARCHIVE_EOF) break;
    // Lower codes are worse: a warning still gives a usable header, anything below it ends the
    // extraction.
    if (r < ARCHIVE_WARN) throw unreadable();
    x.count_member();
    const std::string name = text(archive_entry_pathname_utf8, archive_entry_pathname, e);
    if (!zip) {
      // Asked before the type, so that a hard link is queued and not written as a file from its
      // own data.
      if (const char* hard = archive_entry_hardlink(e)) {
        x.link(name, hard, true);
        continue;
      }
    }
    const unsigned type = archive_entry_filetype(e);
    // In a ZIP a trailing slash marks a folder whatever the type says; an entry with no type at
    // all is taken as a file further down.
    if (type == AE_IFDIR || (zip && !name.empty() && name.back() == '/')) {
      x.folder(name);
    } else if (type == AE_IFLNK) {
      x.link(name, text(archive_entry_symlink_utf8, archive_entry_symlink, e), false);
    } else if (type == AE_IFREG || (zip && type == 0)) {
      std::int64_t pos = 0;
      std::string zeros;
      const void* buf = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      bool held = false;  // a block read but not yet handed out (after a hole)
      x.file(
          name,
          [&](std::string_view& block) {
            // Each call hands out one view, valid until the next call. With data at offset 100000
            // and pos 0, the calls give 65536 zeros, then 34464, then the held block. The zeros
            // pass through add_bytes when written, so holes count toward the cap, and memory use
            // stays small.
            if (!held) {
              const int d = archive_read_data_block(in, &buf, &size, &offset);
              if (d == ARCHIVE_EOF) return false;
              if (d < ARCHIVE_WARN) throw unreadable();
              held = true;
            }
            if (offset > pos) {  // a hole of a sparse file, written as zeros
              zeros.assign(static_cast<std::size_t>(std::min<std::int64_t>(offset - pos, 1 << 16)), '\0');
              pos += static_cast<std::int64_t>(zeros.size());
              block = zeros;
              return true;
            }
            held = false;
            block = std::string_view(static_cast<const char*>(buf), size);
            pos = offset + static_cast<std::int64_t>(size);
            return true;
          },
          static_cast<mode_t>(archive_entry_perm(e)));
    } else {
      skip(name, Skip::Refused, "device, fifo or socket");
    }
  }
  const std::size_t n = x.finish();
  // Read after finish(), since links can add to the kept count.
  if (kept) *kept = x.kept();
  return n;
}

void add_extract_limit_options(Cmd& c, ExtractLimitOptions& o) {
  // The defaults in these texts repeat EXTRACT_MAX_BYTES and EXTRACT_MAX_MEMBERS and must change
  // with them.
  c.add("--max-size", o.max_size, "Most bytes one extraction may write (default: 16G)");
  c.add("--max-files", o.max_files, "Most members one extraction may hold (default: 1000000)");
}

ExtractLimits extract_limits(Deps& deps, const ExtractLimitOptions& o) {
  ExtractLimits l;
  // The callers below read *n right after a failed check, so this relies on fail_plain not
  // returning.
  const auto usage = [&](const std::string& line) { fail_plain(deps.io, line, 2); };
  if (o.max_size) {
    const auto n = parse_byte_count(*o.max_size);
    if (!n || *n == 0) usage("Error: --max-size takes a byte count such as 512M or 40G, not '" + safe_text(*o.max_size) + "'");
    l.max_bytes = *n;
  }
  if (o.max_files) {
    const auto n = parse_byte_count(*o.max_files);
    // parse_byte_count also takes units, so "10K" would pass as 10240 members without this check.
    const bool digits = o.max_files->find_first_not_of("0123456789") == std::string::npos;
    if (!n || *n == 0 || !digits) usage("Error: --max-files takes a number, not '" + safe_text(*o.max_files) + "'");
    l.max_members = *n;
  }
  return l;
}

std::string cap_reached(const ExtractCapError& e, std::string_view what) {
  // e.what() supplies the middle, as in "X holds more than 5 members: stopped, ...".
  return std::string(what) + (e.bytes ? " would write " : " holds ") + e.what() +
         ": stopped, and what it wrote is removed (" + (e.bytes ? "--max-size" : "--max-files") + " raises the cap).";
}

std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Leaves room for the largest digit, so n * 10 + 9 cannot overflow.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
  if (i < text.size()) {
    // Setting this bit turns an ASCII capital into its small letter, so "512M" and "512m" both
    // shift by 20. A lone "b", as in "20b", is not a unit and is refused.
    switch (text[i] | 0x20) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      case 't': shift = 40; break;
      default: return std::nullopt;
    }
    ++i;
    if (i < text.size() && (text[i] | 0x20) == 'b') ++i;  // "20GB" reads as 20G
  }
  if (i != text.size()) return std::nullopt;
  // Refuses a count whose top bits the shift would push out; with G the largest n is 2^34 - 1.
  if (shift && n > (UINT64_MAX >> shift)) return std::nullopt;
  return n << shift;
}

}  // namespace kiv
