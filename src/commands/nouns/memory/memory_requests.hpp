#pragma once
// The request paths of `kiv memory`.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// An entry path, typed by the user, as it goes after "/entries": as typed,
// with UTF-8 letters percent-encoded. Nothing when it holds a character that
// cannot stand in a URL or would change its meaning (blanks, controls, "?",
// "#", "%", ...): `why` then says which.
std::optional<std::string> typed_entry_in_url(std::string_view path, std::string* why = nullptr);

// An entry path that the platform named or that a local file gave (import,
// export): every byte that cannot stand in a path percent-encoded.
std::string named_entry_in_url(std::string_view path);

// GET .../entries, with "path_prefix" (percent-encoded, "/" kept) when the
// prefix is not empty and "depth" whenever it is given.
std::string memory_entries_path(std::string_view memory, const std::optional<std::string>& ns,
                                const std::optional<std::string>& prefix = std::nullopt,
                                std::optional<int> depth = std::nullopt);

// .../entries{path}, the path already made fit for the URL (see above).
std::string memory_entry_path(std::string_view memory, std::string_view url_path, const std::optional<std::string>& ns);

// GET .../versions with "path" when not empty and "limit" when not zero.
std::string memory_versions_path(std::string_view memory, const std::optional<std::string>& ns,
                                 std::string_view path, int limit);

// .../versions/{id}{suffix}: the version itself, "/restore" or "/redact".
std::string memory_version_path(std::string_view memory, std::string_view id, std::string_view suffix,
                                const std::optional<std::string>& ns);

// .../archive
std::string memory_archive_path(std::string_view memory, const std::optional<std::string>& ns);

}  // namespace kiv
