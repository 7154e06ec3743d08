#pragma once
// What is printed of a Memory: the list and the detail that `kiv get` shows,
// and what `kiv memory` prints (the entry and version listings, one version,
// an entry's content and the success lines).
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// `kiv get memories` and `kiv get memory NAME`.
std::string render_memory_list(Json answer);
std::string render_memory_detail(Json memory);

// The entries of a listing answer: the list under `entries`, or the answer
// itself when it is a list.
Json memory_entries(Json answer);

std::string render_memory_entries(Json answer, std::string_view memory);
std::string render_memory_versions(Json answer, std::string_view memory);
std::string render_memory_version(Json version);

// The `-o name` line of one version: "memory/{memory}/{id}". A version is
// named by its id within the Memory it belongs to, so the line names both
// under the type word of a Memory; nothing when the record carries no id.
std::string render_memory_version_name(Json version, std::string_view memory);

// Content written exactly, with a line break added only when it has none
// at its end (an empty content gives one empty line).
std::string content_block(std::string_view content);

// A green "✓", a blank and the text.
std::string render_done(std::string_view text);

// "  skip {path} (binary)" with "skip" in yellow.
std::string render_skip_binary(std::string_view entry_path);

}  // namespace kiv
