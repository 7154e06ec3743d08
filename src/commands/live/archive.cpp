#include "commands/live/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace kiv {

namespace fs = std::filesystem;

namespace {

struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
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

}  // namespace kiv
