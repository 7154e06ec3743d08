/*
 * Works out the names, request paths and result lines of file transfers, without any network or
 * disk access. For a download, cmd_download requests download_path, takes a name from
 * disposition_file_name or else the resource's name, has it judged by unsafe_offered_name when it
 * is to be used, and finishes with render_downloaded. The upload side has its own path, a resource
 * name derived from a file name, and its own result line.
 */
#include "commands/content/transfer.hpp"

#include "client/url.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

// A path ending in "/" gives an empty name, which disposition_file_name has to reject itself.
std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "My Report (v2).PDF" becomes "my-report-v2". Bytes other than ASCII letters and digits act as
// separators, and a name with nothing left becomes "file".
std::string derive_resource_name(std::string_view file_name) {
  std::string_view stem = file_name;
  const std::size_t dot = file_name.rfind('.');
  // Leading dots do not start an extension: ".env" keeps its whole name.
  if (dot != std::string_view::npos && file_name.find_first_not_of('.') < dot) stem = file_name.substr(0, dot);

  std::string name;
  bool run = false;
  for (char ch : lower(stem)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      // The hyphen waits for the next kept character, so a run of separators gives one hyphen and
      // a leading run gives none.
      if (run && !name.empty()) name.push_back('-');
      run = false;
      name.push_back(ch);
    } else {
      run = true;
    }
  }
  // Runs at either end were never written, so only the cut can leave a "-".
  if (name.size() > 63) name.resize(63);
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "file" : name;
}

std::optional<std::string> disposition_file_name(std::string_view header) {
  static constexpr std::string_view KEY = "filename=\"";
  // Only the quoted form is found: in "filename*=" or an unquoted value, the equals sign and quote
  // do not directly follow the word.
  for (std::size_t at = header.find(KEY); at != std::string_view::npos; at = header.find(KEY, at + 1)) {
    const std::size_t start = at + KEY.size();
    const std::size_t close = header.find('"', start);
    if (close == std::string_view::npos) break;
    if (close == start) continue;  // `filename=""` offers nothing; a later one may
    const std::string last = base_name(header.substr(start, close - start));
    // A name that is no file name ends the search instead of trying a later one; cmd_download then
    // falls back to the resource's name.
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

// The reason is worded to follow "which" in check_offered's message; no value means the name
// passed.
std::optional<std::string> unsafe_offered_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return std::string("begins with \".\"");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // UTF-8 writes the control characters U+0080 to U+009F as C2 followed by 80 to 9F. Testing the
    // pair lets ordinary text through: "é" is C3 A9, and a no-break space is C2 A0.
    const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return std::string("holds control characters");
  }
  return std::nullopt;
}

std::string upload_path(const std::optional<std::string>& ns) { return ApiPath("/files").ns(ns); }

std::string download_path(std::string_view name, const std::optional<std::string>& ns, std::optional<int> version) {
  ApiPath p("/files");
  p.name(name).lit("/content").ns(ns);
  // Zero and unset both leave the query out, which asks for the latest version.
  if (version && *version != 0) p.query("version", std::to_string(*version));
  return p;
}

std::string render_uploaded(std::string_view file_name, std::string_view name, std::string_view version,
                            std::int64_t size) {
  return tick() + " Uploaded '" + safe_text(file_name) + "' as " + styled(BOLD, safe_text(name)) + " v" +
         safe_text(version) + " (" + _fmt_size(size) + ")\n";
}

std::string render_downloaded(std::string_view name, std::optional<int> version, std::int64_t size,
                              std::string_view path) {
  std::string v;
  // Follows download_path's rule, so the line names a version only when one was requested.
  if (version && *version != 0) v = " v" + std::to_string(*version);
  return tick() + " Downloaded " + styled(BOLD, safe_text(name)) + v + " (" + _fmt_size(size) + ") → " +
         safe_text(path) + "\n";
}

}  // namespace kiv
