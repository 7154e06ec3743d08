// The archive library is opened the first time an archive is read or
// written (`kiv cp`, skill downloads): linked, it brings ICU, libxml2 and
// half a dozen compression libraries into the start-up of every command
// (bench/startup.sh measures it). Each function the client uses is defined
// here under its own name and forwards to the library opened on demand
// (util/dynlib.hpp); the callers include <archive.h> and call it as usual. A
// signature that drifted from the header would not compile: these
// definitions redeclare its functions.
#include <archive.h>
#include <archive_entry.h>

#include "util/dynlib.hpp"

// KIV_ARCHIVE_SONAME is libarchive 3's, which keeps one ABI across the series.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000,
              "the archive library is opened under libarchive 3's soname");

namespace {

// Fn cannot be deduced from the argument, so each forwarder names it as decltype of the function
// it defines, which takes the pointer type from the header's declaration. The string is not tied
// to that type: a name that differs from the one in decltype still compiles, and the call then
// reaches another function through the wrong signature. When adding a forwarder, keep the defined
// name, the decltype and the string identical.
template <class Fn>
Fn fn(const char* name) {
  // The cast is unchecked. LineEditor::open catches std::runtime_error around the same lookup, but
  // nothing here does, so an error thrown by it leaves through the forwarder and reaches the
  // caller as an exception, not as an archive status code.
  return reinterpret_cast<Fn>(kiv::lazy_symbol(KIV_ARCHIVE_SONAME, name));
}

}  // namespace

extern "C" {

// clang-format off
void archive_entry_copy_hardlink(struct archive_entry* a0, const char* a1) {
  // Inside decltype the function's own name is not evaluated, so it supplies a type and makes no
  // call; calling it directly by name would recurse without end. Returning a void expression is
  // legal in a void function, which lets every forwarder have the same shape.
  return fn<decltype(&archive_entry_copy_hardlink)>("archive_entry_copy_hardlink")(a0, a1);
}
void archive_entry_copy_pathname(struct archive_entry* a0, const char* a1) {
  return fn<decltype(&archive_entry_copy_pathname)>("archive_entry_copy_pathname")(a0, a1);
}
void archive_entry_copy_stat(struct archive_entry* a0, const struct stat* a1) {
  return fn<decltype(&archive_entry_copy_stat)>("archive_entry_copy_stat")(a0, a1);
}
void archive_entry_copy_symlink(struct archive_entry* a0, const char* a1) {
  return fn<decltype(&archive_entry_copy_symlink)>("archive_entry_copy_symlink")(a0, a1);
}
mode_t archive_entry_filetype(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_filetype)>("archive_entry_filetype")(a0);
}
// Entries from archive_entry_new are released here, so that the library that allocated them also
// frees them. An entry handed out by archive_read_next_header belongs to its reader and must not
// be passed in.
void archive_entry_free(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_free)>("archive_entry_free")(a0);
}
// The text belongs to the entry, so copy it before the entry is changed or freed. Null means that
// the entry is not a hard link.
const char* archive_entry_hardlink(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_hardlink)>("archive_entry_hardlink")(a0);
}
struct archive_entry* archive_entry_new(void) {
  return fn<decltype(&archive_entry_new)>("archive_entry_new")();
}
mode_t archive_entry_perm(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_perm)>("archive_entry_perm")(a0);
}
const char* archive_entry_pathname(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_pathname)>("archive_entry_pathname")(a0);
}
// Null is possible even for an entry that has a name, when that name cannot be converted to UTF-8.
const char* archive_entry_pathname_utf8(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_pathname_utf8)>("archive_entry_pathname_utf8")(a0);
}
void archive_entry_set_filetype(struct archive_entry* a0, unsigned int a1) {
  return fn<decltype(&archive_entry_set_filetype)>("archive_entry_set_filetype")(a0, a1);
}
// The time is split into whole seconds in a1 and nanoseconds in a2, so 1.5 seconds is passed as 1
// and 500000000.
void archive_entry_set_mtime(struct archive_entry* a0, time_t a1, long a2) {
  return fn<decltype(&archive_entry_set_mtime)>("archive_entry_set_mtime")(a0, a1, a2);
}
void archive_entry_set_pathname(struct archive_entry* a0, const char* a1) {
  return fn<decltype(&archive_entry_set_pathname)>("archive_entry_set_pathname")(a0, a1);
}
void archive_entry_set_perm(struct archive_entry* a0, mode_t a1) {
  return fn<decltype(&archive_entry_set_perm)>("archive_entry_set_perm")(a0, a1);
}
void archive_entry_set_rdev(struct archive_entry* a0, dev_t a1) {
  return fn<decltype(&archive_entry_set_rdev)>("archive_entry_set_rdev")(a0, a1);
}
// The size is 64 bits wide on every platform, so a file over 2 GiB is not cut short. For a tar
// entry it has to be set before archive_write_header, because the header records it ahead of the
// data.
void archive_entry_set_size(struct archive_entry* a0, la_int64_t a1) {
  return fn<decltype(&archive_entry_set_size)>("archive_entry_set_size")(a0, a1);
}
void archive_entry_set_symlink(struct archive_entry* a0, const char* a1) {
  return fn<decltype(&archive_entry_set_symlink)>("archive_entry_set_symlink")(a0, a1);
}
la_int64_t archive_entry_size(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_size)>("archive_entry_size")(a0);
}
const char* archive_entry_symlink(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_symlink)>("archive_entry_symlink")(a0);
}
const char* archive_entry_symlink_utf8(struct archive_entry* a0) {
  return fn<decltype(&archive_entry_symlink_utf8)>("archive_entry_symlink_utf8")(a0);
}
// The message is owned by the archive handle: read or copy it before the handle is freed.
const char* archive_error_string(struct archive* a0) {
  return fn<decltype(&archive_error_string)>("archive_error_string")(a0);
}
// The library points a1 at its own buffer, which holds only until the next read on this archive.
// a3 receives the block's offset in the file: if one block ends at 1000 and the next starts at
// 4096, the 3096 bytes between are a hole.
int archive_read_data_block(struct archive* a0, const void** a1, size_t* a2, la_int64_t* a3) {
  return fn<decltype(&archive_read_data_block)>("archive_read_data_block")(a0, a1, a2, a3);
}
int archive_read_free(struct archive* a0) {
  return fn<decltype(&archive_read_free)>("archive_read_free")(a0);
}
struct archive* archive_read_new(void) {
  return fn<decltype(&archive_read_new)>("archive_read_new")();
}
// The entry is lent by the reader and reused for the next header, so keep copies of whatever must
// outlast the loop step.
int archive_read_next_header(struct archive* a0, struct archive_entry** a1) {
  return fn<decltype(&archive_read_next_header)>("archive_read_next_header")(a0, a1);
}
// The bytes are not copied, so the buffer must stay alive and unchanged until reading ends.
// Formats and filters have to be enabled before this call.
int archive_read_open_memory(struct archive* a0, const void* a1, size_t a2) {
  return fn<decltype(&archive_read_open_memory)>("archive_read_open_memory")(a0, a1, a2);
}
int archive_read_support_filter_gzip(struct archive* a0) {
  return fn<decltype(&archive_read_support_filter_gzip)>("archive_read_support_filter_gzip")(a0);
}
int archive_read_support_format_tar(struct archive* a0) {
  return fn<decltype(&archive_read_support_format_tar)>("archive_read_support_format_tar")(a0);
}
int archive_read_support_format_zip(struct archive* a0) {
  return fn<decltype(&archive_read_support_format_zip)>("archive_read_support_format_zip")(a0);
}
int archive_write_add_filter_gzip(struct archive* a0) {
  return fn<decltype(&archive_write_add_filter_gzip)>("archive_write_add_filter_gzip")(a0);
}
int archive_write_close(struct archive* a0) {
  return fn<decltype(&archive_write_close)>("archive_write_close")(a0);
}
// The result is signed: a negative value is an error, otherwise it is the number of bytes taken,
// which can be less than a2 when the entry's declared size is reached.
la_ssize_t archive_write_data(struct archive* a0, const void* a1, size_t a2) {
  return fn<decltype(&archive_write_data)>("archive_write_data")(a0, a1, a2);
}
la_ssize_t archive_write_data_block(struct archive* a0, const void* a1, size_t a2, la_int64_t a3) {
  return fn<decltype(&archive_write_data_block)>("archive_write_data_block")(a0, a1, a2, a3);
}
struct archive* archive_write_disk_new(void) {
  return fn<decltype(&archive_write_disk_new)>("archive_write_disk_new")();
}
int archive_write_disk_set_options(struct archive* a0, int a1) {
  return fn<decltype(&archive_write_disk_set_options)>("archive_write_disk_set_options")(a0, a1);
}
int archive_write_finish_entry(struct archive* a0) {
  return fn<decltype(&archive_write_finish_entry)>("archive_write_finish_entry")(a0);
}
// Freeing also closes an archive that is still open, but call archive_write_close first where a
// failure in the final flush must be noticed.
int archive_write_free(struct archive* a0) {
  return fn<decltype(&archive_write_free)>("archive_write_free")(a0);
}
int archive_write_header(struct archive* a0, struct archive_entry* a1) {
  return fn<decltype(&archive_write_header)>("archive_write_header")(a0, a1);
}
struct archive* archive_write_new(void) {
  return fn<decltype(&archive_write_new)>("archive_write_new")();
}
// a1 is handed back unchanged to each callback, so what it points to must live until the archive
// is closed. Format and filter are chosen before this call.
int archive_write_open(struct archive* a0, void* a1, archive_open_callback* a2, archive_write_callback* a3, archive_close_callback* a4) {
  return fn<decltype(&archive_write_open)>("archive_write_open")(a0, a1, a2, a3, a4);
}
// The library keeps both pointers and updates the count at a3 as it writes, so the buffer and the
// counter must outlive the archive's closing.
int archive_write_open_memory(struct archive* a0, void* a1, size_t a2, size_t* a3) {
  return fn<decltype(&archive_write_open_memory)>("archive_write_open_memory")(a0, a1, a2, a3);
}
int archive_write_set_format_option(struct archive* a0, const char* a1, const char* a2, const char* a3) {
  return fn<decltype(&archive_write_set_format_option)>("archive_write_set_format_option")(a0, a1, a2, a3);
}
int archive_write_set_format_pax_restricted(struct archive* a0) {
  return fn<decltype(&archive_write_set_format_pax_restricted)>("archive_write_set_format_pax_restricted")(a0);
}
int archive_write_set_format_zip(struct archive* a0) {
  return fn<decltype(&archive_write_set_format_zip)>("archive_write_set_format_zip")(a0);
}
int archive_write_set_options(struct archive* a0, const char* a1) {
  return fn<decltype(&archive_write_set_options)>("archive_write_set_options")(a0, a1);
}
// clang-format on

}  // extern "C"
