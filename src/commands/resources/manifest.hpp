#pragma once
// Line-oriented rewrites of YAML manifests. The client never parses the
// YAML: it inlines content files, renames, splits documents and renames
// legacy kinds by looking at lines, so whatever the platform accepts passes
// through untouched. All texts here have "\n" line ends already.
//
// "White space" below is what a Unicode-aware reader takes as such: the
// ASCII blanks and controls \t \n \v \f \r, the separators U+001C..U+001F,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Byte length of the white-space character at `i`; 0 when there is none.
std::size_t white_at(std::string_view text, std::size_t i);

// ── content files ────────────────────────────────────────────────────────

// A line "<indent>contentFile: <path>", the path optionally quoted.
struct ContentFileLine {
  std::string indent;  // the spaces and tabs before the key
  std::string path;    // as written, without its quotes
};

// The parts of a content-file line; nothing when `line` (without its line
// end) is not one: a path holding white space, or anything but spaces and
// tabs before the key, leaves the line alone.
std::optional<ContentFileLine> match_content_file_line(std::string_view line);

// The literal block that replaces a content-file line: "{indent}content: |",
// then every line of the file indented by two more spaces, trailing blank
// lines dropped. No line end after the last line: the replaced line's own
// stays.
std::string content_block(std::string_view indent, std::string_view file_text);

// Replaces every content-file line, top to bottom, in one pass: `read` gives
// the text of the file a line names (the path as written) or ends the
// command; inserted text is not scanned again.
std::string _resolve_content_files(std::string_view text, const std::function<std::string(const std::string&)>& read);

// Where a content file lives: a leading "~" or "~user" expanded through
// `home_of` (the user's name, empty for the current user; nothing when
// unknown, which leaves the path as it is), then a relative path taken
// relative to `base_dir`, the manifest's folder.
std::string content_file_path(std::string_view path, std::string_view base_dir,
                              const std::function<std::optional<std::string>(std::string_view)>& home_of);

// ── names and kinds ──────────────────────────────────────────────────────

struct TextSpan {
  std::size_t pos = 0;
  std::size_t len = 0;
};

// The value of the first name line: white space at the start of a line
// (line ends included, so the match may begin on a blank line above), then
// "name:", white space (line ends included), then a run of non-white-space.
std::optional<TextSpan> find_first_name(std::string_view text);

// The text with that value replaced by `name`; unchanged when there is none.
std::string replace_first_name(std::string_view text, std::string_view name);

// A scalar as written, split into its text and the quote around it: a value
// in a matching pair of single or double quotes gives the text between them
// and that quote character; any other value itself and 0.
struct Scalar {
  std::string text;
  char quote = 0;
};
Scalar split_quotes(std::string_view value);
std::string with_quotes(const Scalar& s);

// The value after the first "kind:" that begins a line (white space, line
// ends included, skipped); nothing when there is none.
std::optional<std::string> manifest_kind(std::string_view text);

// "agent" for AgentWorkload and Agent, "model" for ModelBinding, "provider"
// for Provider, otherwise the kind in lower case.
std::string kind_display_word(std::string_view kind);

// First letter in upper case, the rest in lower case ("modelprovider" gives
// "Modelprovider").
std::string capitalised(std::string_view word);

// ── documents ────────────────────────────────────────────────────────────

// The documents between separator lines ("---" and optional trailing white
// space), each with its lines and their line ends; documents that are empty
// or only white space are dropped.
std::vector<std::string> split_documents(std::string_view text);

// Legacy kinds under the names the platform uses. AgentWorkload becomes Agent
// and, unless the document already says "type: service" on an indented
// line, gets "  type: service" after its first top-level "spec:" line;
// AgentDefinition becomes Agent. Other documents come back unchanged.
std::string rewrite_legacy_kind(std::string_view document);

// Six characters from a-z and 0-9, each drawn independently: the suffix that
// makes an Agent manifest a fresh instance.
std::string _generate_short_id();

}  // namespace kiv
