#pragma once
// Unpacking a skill's ZIP archive into a local folder, keeping every member
// inside it.
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/io.hpp"

namespace kiv {

// A body that is not a ZIP archive that can be read to its end.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Extracts `zip` under `dir` (an existing folder), member by member in
// archive order. A member whose name begins with "/" or has a ".."
// component, a link whose target leaves `dir`, and a member that would be
// written through a link leading out of `dir` are skipped with
// "Skipping suspicious path: {member}" on standard error. Empty and "."
// components are dropped; a name ending in "/" is a folder; every other
// member becomes a regular file holding its bytes (an existing file is
// replaced). Modes and times stored in the archive are not applied.
// Throws ZipError, or LocalFileError when a file cannot be written.
void extract_zip(std::string_view zip, const std::string& dir, Io& io);

}  // namespace kiv
