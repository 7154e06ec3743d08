#pragma once
// Gzip-compressed tar archives held in memory, and their Base64 text: how
// `kiv cp` moves files through the exec call.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv {

// An archive that cannot be read, or a file that cannot be written or read.
struct ArchiveError : std::runtime_error {
  explicit ArchiveError(const std::string& what) : std::runtime_error(what) {}
};

using Warn = std::function<void(const std::string& message)>;

// The file or directory at `source` (a link given as the source is followed)
// stored under the name `top`, directories with everything below them, links
// inside stored as links. POSIX pax format, gzip-compressed. Entries that are
// neither files, directories nor links (sockets, fifos, devices) are left
// out with a warning.
std::string pack_tar_gz(const std::filesystem::path& source, const std::string& top, const Warn& warn);

// Extracts into the existing directory `dest` the members that are `top` or
// lie below it, and never writes outside `dest`. Refused, each with a
// warning naming the member: absolute names, ".." steps, members outside
// `top`, links whose target leaves `dest`, devices, fifos and sockets.
// Links are written last, after every file and directory, and nothing is
// written through a link. Throws ArchiveError when the archive cannot be read
// or a file cannot be written. Gives the number of members written.
std::size_t extract_tar_gz(std::string_view archive, const std::filesystem::path& dest, std::string_view top,
                           const Warn& warn);

}  // namespace kiv
