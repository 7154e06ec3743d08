/*
 * Unpacks a ZIP held in memory with libarchive, in a single forward pass. Each member's name, and
 * a link's target, is checked before AtomicFile touches the disk; a member that fails is reported
 * and the pass goes on with the next. A broken archive ends the pass with ZipError, and the
 * members committed before that point stay in the folder.
 */
#include "commands/content/skill_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "commands/content/local_files.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// Gives unique_ptr the right release call, so the reader is freed on every throw below as well as
// on return.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive may have no message and return null, which a std::string cannot be built from.
std::string archive_reason(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// Whether a link stored as `name` pointing at `target` stays inside the
// folder the archive is extracted into.
bool link_stays_inside(std::string_view name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at = name_components(name);
  if (!at.empty()) at.pop_back();  // the link's own folder
  // Depth counts the folders between the root and the current point. For "a/b/link" it starts at
  // 2: "../../x" goes 1, 0, 1 and is accepted, while "../../../x" reaches -1 and is refused. The
  // test runs at each step, so a target that leaves the root and comes back is refused too.
  long depth = static_cast<long>(at.size());
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    const std::string_view c = target.substr(start, slash - start);
    if (c == "..") {
      if (--depth < 0) return false;
    } else if (!c.empty() && c != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace

void extract_zip(std::string_view zip, const std::string& dir, Io& io) {
  std::unique_ptr<archive, ReadFree> holder(archive_read_new());
  archive* a = holder.get();
  if (!a) throw ZipError("cannot start the archive reader");
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK) throw ZipError(archive_reason(a));

  const auto skip = [&io](std::string_view member) { io.errln("Skipping suspicious path: " + safe_text(member)); };
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so only harder results end the extraction.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw ZipError(archive_reason(a));

    const char* raw = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the name cannot be converted; the stored form is tried next. If
    // both are null the name is empty, has no components and is passed over silently.
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (!name.empty() && name.front() == '/') {
      skip(name);
      continue;
    }
    if (has_dot_dot(name)) {
      skip(name);
      continue;
    }
    const std::vector<std::string> parts = name_components(name);
    if (parts.empty()) continue;  // "." or "./": the folder itself

    // The name cannot be empty here, since it has at least one component, so back() is valid.
    const bool folder = name.back() == '/' || archive_entry_filetype(entry) == AE_IFDIR;
    std::string link_text;
    if (!folder && archive_entry_filetype(entry) == AE_IFLNK) {
      const char* t = archive_entry_symlink_utf8(entry);
      if (!t) t = archive_entry_symlink(entry);
      link_text = t ? t : "";
      if (!link_stays_inside(name, link_text)) {
        skip(name);
        continue;
      }
    }
    // The textual checks above know nothing of links already on the disk; this step settles the
    // real place, and no value means the member is refused.
    const auto place = place_inside(dir, parts, folder);
    if (!place) {
      skip(name);
      continue;
    }
    if (folder) continue;

    // A link is stored as its target's text; it is written as a plain file
    // holding that text, never as a link.
    AtomicFile out(*place, false);
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      out.write(link_text);
    } else {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(a, &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK && d != ARCHIVE_WARN) throw ZipError(name + ": " + archive_reason(a));
        // The block belongs to libarchive and lasts only until the next read, so it is written at
        // once.
        out.write(std::string_view(static_cast<const char*>(block), size));
      }
    }
    // Reached only after the member's last block; an error midway throws first, and the target is
    // not replaced by a partial file.
    out.commit();
  }
}

}  // namespace kiv
