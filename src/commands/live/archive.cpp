#include "commands/live/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace kiv {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

std::string why(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// ── Packing ──────────────────────────────────────────────────────────────

la_ssize_t append_out(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

void write_header(archive* a, archive_entry* e, const fs::path& from) {
  if (archive_write_header(a, e) < ARCHIVE_WARN) throw ArchiveError("cannot pack " + from.string() + ": " + why(a));
}

void add_entry(archive* a, const fs::path& path, const std::string& name, bool follow, const Warn& warn) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    throw ArchiveError("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  Entry e(archive_entry_new());
  archive_entry_copy_pathname(e.get(), name.c_str());
  archive_entry_copy_stat(e.get(), &st);
  if (S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ArchiveError("cannot read " + path.string() + ": " + std::strerror(errno));
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    write_header(a, e.get(), path);
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ArchiveError("cannot read " + path.string() + ": " + std::strerror(errno));
      if (n == 0) break;
      if (archive_write_data(a, buf, static_cast<size_t>(n)) < 0) {
        throw ArchiveError("cannot pack " + path.string() + ": " + why(a));
      }
    }
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) throw ArchiveError("cannot read " + path.string() + ": " + ec.message());
    archive_entry_set_size(e.get(), 0);
    archive_entry_copy_symlink(e.get(), target.c_str());
    write_header(a, e.get(), path);
  } else if (S_ISDIR(st.st_mode)) {
    archive_entry_set_size(e.get(), 0);
    write_header(a, e.get(), path);
    std::vector<fs::path> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) throw ArchiveError("cannot read " + path.string() + ": " + ec.message());
    std::sort(children.begin(), children.end());
    for (const auto& child : children) add_entry(a, child, name + "/" + child.filename().string(), false, warn);
  } else {
    warn("skipped " + path.string() + ": not a file, directory or link");
  }
}

// ── Extraction ───────────────────────────────────────────────────────────

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = p.find('/', start);
    const std::string_view c =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!c.empty() && c != ".") out.emplace_back(c);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i) s.push_back('/');
    s += parts[i];
  }
  return s;
}

bool is_symlink(const std::string& rel) {
  struct stat st {};
  return ::lstat(rel.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Why a member name cannot be extracted, or nothing; `parts` gets its
// components ("." steps dropped).
std::optional<std::string> refuse_name(std::string_view name, const std::vector<std::string>& top,
                                       std::vector<std::string>& parts) {
  if (!name.empty() && name.front() == '/') return "absolute name";
  parts = components(name);
  for (const auto& c : parts)
    if (c == "..") return "'..' in its name";
  if (!top.empty() && (parts.size() < top.size() || !std::equal(top.begin(), top.end(), parts.begin()))) {
    return "outside the copied entry";
  }
  // Nothing is written through a link already on disk.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (is_symlink(joined(parts, i))) return "would be written through the link " + joined(parts, i);
  }
  return std::nullopt;
}

// Whether the link at `link` (components, relative to the extraction folder)
// resolves inside `root` (a prefix of components) when followed on disk, link
// after link, as the system would.
bool link_stays_inside(const std::vector<std::string>& link, const std::vector<std::string>& root) {
  std::vector<std::string> at(link.begin(), link.end() - 1);  // the folder holding the link
  std::deque<std::string> rest;
  {
    std::error_code ec;
    const fs::path target = fs::read_symlink(joined(link, link.size()), ec);
    if (ec || target.is_absolute()) return false;
    for (auto& c : components(target.string())) rest.push_back(std::move(c));
  }
  int hops = 0;
  while (!rest.empty()) {
    std::string c = std::move(rest.front());
    rest.pop_front();
    if (c == "..") {
      if (at.size() <= root.size()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(c));
    const std::string here = joined(at, at.size());
    if (!is_symlink(here)) continue;
    if (++hops > 40) return false;
    std::error_code ec;
    const fs::path target = fs::read_symlink(here, ec);
    if (ec || target.is_absolute()) return false;
    at.pop_back();
    auto more = components(target.string());
    rest.insert(rest.begin(), more.begin(), more.end());
  }
  return at.size() >= root.size() && std::equal(root.begin(), root.end(), at.begin());
}

// The working folder moves into the extraction folder for as long as this
// lives, so that member names are resolved below it and nowhere else.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0 || ::chdir(dir.c_str()) != 0) {
      const int e = errno;
      if (saved_ >= 0) ::close(saved_);
      throw ArchiveError("cannot write into " + dir.string() + ": " + std::strerror(e));
    }
  }
  ~InFolder() {
    [[maybe_unused]] const int r = ::fchdir(saved_);
    ::close(saved_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int saved_ = -1;
};

struct Deferred {
  std::vector<std::string> parts;
  std::string shown;   // the member name as in the archive
  std::string target;  // the link's target: a path, or a member name for a hard link
  bool hard = false;
};

void write_entry(archive* disk, archive_entry* e, const std::string& shown) {
  if (archive_write_header(disk, e) < ARCHIVE_WARN) throw ArchiveError("cannot write " + shown + ": " + why(disk));
}

}  // namespace

std::string pack_tar_gz(const fs::path& source, const std::string& top, const Warn& warn) {
  std::string out;
  Writer a(archive_write_new());
  if (!a || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK) {
    throw ArchiveError("cannot start an archive");
  }
  // Names go out as the bytes they are, whatever the locale.
  archive_write_set_format_option(a.get(), "pax", "hdrcharset", "BINARY");
  if (archive_write_open(a.get(), &out, nullptr, append_out, nullptr) != ARCHIVE_OK) {
    throw ArchiveError("cannot start an archive: " + why(a.get()));
  }
  add_entry(a.get(), source, top, true, warn);
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw ArchiveError("cannot finish the archive: " + why(a.get()));
  return out;
}

std::size_t extract_tar_gz(std::string_view data, const fs::path& dest, std::string_view top_name, const Warn& warn) {
  Reader in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK) {
    throw ArchiveError("cannot read the archive: " + why(in.get()));
  }
  Writer disk(archive_write_disk_new());
  // Our own checks come first; these are the library's, as a second line.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  const std::vector<std::string> top = components(top_name);
  InFolder here(dest);

  auto refuse = [&](const std::string& shown, const std::string& reason) {
    warn("skipped '" + shown + "': " + reason);
  };

  std::vector<Deferred> links;
  std::size_t written = 0;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) throw ArchiveError("cannot read the archive: " + why(in.get()));
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    const std::string shown = raw ? raw : "";
    std::vector<std::string> parts;
    if (const auto reason = refuse_name(shown, top, parts)) {
      refuse(shown, *reason);
      continue;
    }
    if (parts.empty()) continue;  // the archive's own "." folder
    const std::string rel = joined(parts, parts.size());

    if (const char* hard = archive_entry_hardlink(e)) {
      std::vector<std::string> target_parts;
      if (const auto reason = refuse_name(hard, top, target_parts)) {
        refuse(shown, "hard link to " + std::string(hard) + ": " + *reason);
      } else {
        links.push_back({parts, shown, joined(target_parts, target_parts.size()), true});
      }
      continue;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
      case AE_IFDIR: {
        archive_entry_copy_pathname(e, rel.c_str());
        write_entry(disk.get(), e, shown);
        if (archive_entry_filetype(e) == AE_IFREG && archive_entry_size(e) > 0) {
          const void* block;
          size_t size;
          la_int64_t offset;
          for (;;) {
            const int rr = archive_read_data_block(in.get(), &block, &size, &offset);
            if (rr == ARCHIVE_EOF) break;
            if (rr < ARCHIVE_WARN) throw ArchiveError("cannot read the archive: " + why(in.get()));
            if (archive_write_data_block(disk.get(), block, size, offset) < ARCHIVE_WARN) {
              throw ArchiveError("cannot write " + shown + ": " + why(disk.get()));
            }
          }
        }
        if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN) {
          throw ArchiveError("cannot write " + shown + ": " + why(disk.get()));
        }
        ++written;
        break;
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        if (!target) target = archive_entry_symlink_utf8(e);
        if (!target || !*target || target[0] == '/') {
          refuse(shown, "link to an absolute path");
        } else {
          links.push_back({parts, shown, target, false});
        }
        break;
      }
      default:
        refuse(shown, "device, fifo or socket");
    }
  }

  // Links come last, hard links before symbolic ones, so that no file of the
  // archive is ever written through a link the archive made.
  std::stable_partition(links.begin(), links.end(), [](const Deferred& d) { return d.hard; });
  std::vector<const Deferred*> made;
  for (const Deferred& d : links) {
    std::vector<std::string> again;
    // A link written earlier may now stand in the way of this one.
    if (const auto reason = refuse_name(d.shown, top, again)) {
      refuse(d.shown, *reason);
      continue;
    }
    if (d.hard) {
      std::vector<std::string> target_parts;
      if (const auto reason = refuse_name(d.target, top, target_parts); reason || is_symlink(d.target)) {
        refuse(d.shown, "hard link to " + d.target + (reason ? ": " + *reason : ": a link"));
        continue;
      }
    }
    Entry e(archive_entry_new());
    const std::string rel = joined(d.parts, d.parts.size());
    archive_entry_copy_pathname(e.get(), rel.c_str());
    if (d.hard) {
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_copy_hardlink(e.get(), d.target.c_str());
    } else {
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_perm(e.get(), 0777);
      archive_entry_copy_symlink(e.get(), d.target.c_str());
    }
    if (archive_write_header(disk.get(), e.get()) < ARCHIVE_WARN) {
      refuse(d.shown, why(disk.get()));
      continue;
    }
    archive_write_finish_entry(disk.get());
    ++written;
    if (!d.hard) made.push_back(&d);
  }
  // Where a link leads depends on the links it passes through, which may have
  // come later in the archive: each is judged once all are there, and judged
  // again when the removal of another changed the way.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto& d : made) {
      if (!d || link_stays_inside(d->parts, top)) continue;
      ::unlink(joined(d->parts, d->parts.size()).c_str());
      refuse(d->shown, "link to " + d->target + " leaves the destination");
      d = nullptr;
      removed = true;
      --written;
    }
  }
  if (archive_write_close(disk.get()) < ARCHIVE_WARN) throw ArchiveError("cannot write: " + why(disk.get()));
  return written;
}

}  // namespace kiv
