#pragma once
// The pure pieces of `kiv upload` and `kiv download`: names, addresses and
// the lines they print.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The last component of a path as typed ("a/b.txt" gives "b.txt").
std::string base_name(std::string_view path);

// The resource name of an uploaded file: the file name without its last
// extension, lower-cased, each run of characters other than a-z and 0-9 as
// one "-", no "-" at either end, at most 63 characters; "file" when nothing
// is left.
std::string derive_resource_name(std::string_view file_name);

// The file name a download answer offers: the text inside the quotes of the
// first `filename="..."` of its Content-Disposition (at least one character,
// no quote inside), reduced to its last path component; nothing when there
// is none or when that component is empty, "." or "..".
std::optional<std::string> disposition_file_name(std::string_view header);

// Why a file name the platform offers cannot name a local file unasked:
// it begins with "." (a dotfile such as .bashrc) or holds a control
// character; nothing when it can.
std::optional<std::string> unsafe_offered_name(std::string_view name);

// Request paths (below the context's address).
std::string upload_path(const std::optional<std::string>& ns);
// `--version 0` counts as not given.
std::string download_path(std::string_view name, const std::optional<std::string>& ns, std::optional<int> version);

// "✓ Uploaded '{file}' as {name} v{version} ({size})".
std::string render_uploaded(std::string_view file_name, std::string_view name, std::string_view version,
                            std::int64_t size);
// "✓ Downloaded {name}[ v{n}] ({size}) → {path}".
std::string render_downloaded(std::string_view name, std::optional<int> version, std::int64_t size,
                              std::string_view path);

}  // namespace kiv
