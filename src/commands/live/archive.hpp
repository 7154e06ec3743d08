#pragma once
// The gzip-compressed tar archive that `kiv cp` sends to an agent, built in
// memory (the archives that come back are read by commands/common/safe_extract).
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace kiv {

// A file that cannot be read, or an archive that cannot be built.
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

}  // namespace kiv
