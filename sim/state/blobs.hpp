#pragma once
// The bodies of stored files, kept on disk (one file each under the
// platform's blob folder), never in memory: an upload is copied there in
// pieces from the spooled request body, a download is sent from there.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivsim {

struct Blob {
  std::string name;  // the file's name in the blob folder
  std::uint64_t size = 0;
  std::string sha256;
};

// A new blob holding `bytes`. Throws std::runtime_error when it cannot be
// written.
Blob put_blob(const std::filesystem::path& dir, std::string_view bytes);
// A new blob holding `length` bytes of `source` from `offset`, read in pieces.
Blob copy_blob(const std::filesystem::path& dir, const std::filesystem::path& source, std::uint64_t offset,
               std::uint64_t length);
void remove_blob(const std::filesystem::path& dir, const std::string& name);

// Up to `max` bytes of a file from `offset`; fewer at its end.
std::string read_range(const std::filesystem::path& file, std::uint64_t offset, std::size_t max);

}  // namespace kivsim
