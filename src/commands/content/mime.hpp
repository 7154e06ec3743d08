#pragma once
// Media types by file-name extension: the system's table (/etc/mime.types)
// first, then a small built-in table of the common types, then
// "application/octet-stream".
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view SYSTEM_MIME_TYPES = "/etc/mime.types";

// The extension of a file name as the upload's type guess sees it: the text
// after the last dot, lower-cased; empty when there is none (a name that
// only begins with dots has none).
std::string file_extension(std::string_view file_name);

// The type that a table in mime.types form gives the extension ("type ext
// ext ..." lines, "#" comments; the first line naming it wins); empty when
// the table does not name it.
std::string lookup_media_type(std::string_view table, std::string_view extension);

// The type of a file name, reading `system_table` (a path) when it can.
std::string guess_media_type(std::string_view file_name, std::string_view system_table = SYSTEM_MIME_TYPES);

}  // namespace kiv
