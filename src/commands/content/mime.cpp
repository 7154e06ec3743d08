/*
 * Picks a media type from a file's name alone; the file's content is never opened.
 * guess_media_type reduces the name to a lower-case extension and runs the same line parser over
 * the system table and then the built-in one, which is why the built-in text keeps the mime.types
 * form. Nothing is cached: the system table is read again on each call that has an extension.
 */
#include "commands/content/mime.hpp"

#include <fstream>
#include <iterator>

#include "util/text.hpp"

namespace kiv {

namespace {

// For systems without the table, and for a few types it leaves out.
constexpr std::string_view BUILT_IN = R"(
application/gzip gz
application/json json
application/pdf pdf
application/x-tar tar
application/xml xml
application/yaml yaml yml
application/zip zip
application/msword doc
application/vnd.openxmlformats-officedocument.wordprocessingml.document docx
application/vnd.openxmlformats-officedocument.spreadsheetml.sheet xlsx
application/vnd.openxmlformats-officedocument.presentationml.presentation pptx
audio/mpeg mp3
audio/wav wav
image/gif gif
image/jpeg jpg jpeg
image/png png
image/svg+xml svg
image/webp webp
text/css css
text/csv csv
text/html html htm
text/javascript js mjs
text/markdown md markdown
text/plain txt text log
video/mp4 mp4
)";

// Carriage return counts as a blank, so a table with CRLF line ends does not leave one stuck to a
// line's last extension.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// "a.tar.GZ" gives "gz" and ".conf.json" gives "json"; "notes." gives nothing, because no text
// follows the dot.
std::string file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (name.find_first_not_of('.') > dot) return "";  // ".bashrc", "..": only leading dots
  return lower(name.substr(dot + 1));
}

// The extension must come in lower case, since only the table's words are lowered before
// comparing: "PDF" would match nothing.
std::string lookup_media_type(std::string_view table, std::string_view ext) {
  if (ext.empty()) return "";
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    // A last line without a newline ends at the table's end; pos then passes the size and the loop
    // stops.
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::size_t i = 0;
    auto word = [&]() -> std::string_view {
      while (i < line.size() && space(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !space(line[i])) ++i;
      return line.substr(start, i - start);
    };
    const std::string_view type = word();
    // Blank lines and lines holding only a comment have no first word.
    if (type.empty()) continue;
    for (std::string_view e = word(); !e.empty(); e = word()) {
      if (e.size() == ext.size() && lower(e) == ext) return std::string(type);
    }
  }
  return "";
}

std::string guess_media_type(std::string_view file_name, std::string_view system_table) {
  const std::string ext = file_extension(file_name);
  if (ext.empty()) return "application/octet-stream";
  std::ifstream in{std::string(system_table), std::ios::binary};
  if (in) {
    const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A readable system table that lacks the extension falls through to the built-in one, just as
    // an unreadable table does.
    if (std::string t = lookup_media_type(table, ext); !t.empty()) return t;
  }
  if (std::string t = lookup_media_type(BUILT_IN, ext); !t.empty()) return t;
  return "application/octet-stream";
}

}  // namespace kiv
