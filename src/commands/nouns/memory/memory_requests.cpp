/*
 * Builds the request paths of the memory commands as strings and sends nothing. Each path starts
 * in memory(), which puts the name behind "/memories", and then gains its fixed part, the
 * namespace and any query. An entry path must first pass through typed_entry_in_url, which can
 * refuse it, or named_entry_in_url, which encodes it. Both follow path_char, and memory_entry_path
 * takes their result.
 */
#include "commands/nouns/memory/memory_requests.hpp"

#include "client/url.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

// Characters a path segment may hold as they are, and "/".
bool path_char(unsigned char c) {
  // Ranges are spelled out because isalnum follows the locale and could let bytes from 0x80 up
  // through unencoded.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

ApiPath memory(std::string_view name) {
  ApiPath p("/memories");
  p.name(name);
  return p;
}

}  // namespace

std::optional<std::string> typed_entry_in_url(std::string_view path, std::string* why) {
  // Non-ASCII goes out percent-encoded; any other character a segment
  // cannot hold is refused rather than encoded, as the user typed it.
  for (unsigned char c : path) {
    // The first refused character ends the check and is the one `why` names. "%" is refused too,
    // so a typed "a%20b" is never encoded a second time.
    if (path_char(c) || c >= 0x80) continue;
    if (why) {
      if (c == ' ') {
        *why = "a blank";
      } else if (c < 0x20 || c == 0x7f) {
        *why = "a control character";
      } else {
        *why = std::string("'") + static_cast<char>(c) + "'";
      }
    }
    return std::nullopt;
  }
  return percent_encode_unless(path, path_char);
}

// Nothing is refused here, and "%" is encoded like the rest: a file named "50%.md" becomes
// "50%25.md".
std::string named_entry_in_url(std::string_view path) { return percent_encode_unless(path, path_char); }

std::string memory_entries_path(std::string_view name, const std::optional<std::string>& ns,
                                const std::optional<std::string>& prefix, std::optional<int> depth) {
  ApiPath p = memory(name);
  p.lit("/entries").ns(ns);
  if (prefix && !prefix->empty()) p.query_percent("path_prefix", *prefix);
  // Tests presence, not value, so a depth of 0 is still sent.
  if (depth) p.query("depth", std::to_string(*depth));
  return p;
}

std::string memory_entry_path(std::string_view name, std::string_view url_path, const std::optional<std::string>& ns) {
  ApiPath p = memory(name);
  p.lit("/entries").as_path(url_path).ns(ns);
  return p;
}

std::string memory_versions_path(std::string_view name, const std::optional<std::string>& ns, std::string_view path,
                                 int limit) {
  ApiPath p = memory(name);
  p.lit("/versions").ns(ns);
  if (!path.empty()) p.query_percent("path", path);
  if (limit != 0) p.query("limit", std::to_string(limit));
  return p;
}

std::string memory_version_path(std::string_view name, std::string_view id, std::string_view suffix,
                                const std::optional<std::string>& ns) {
  ApiPath p = memory(name);
  p.lit("/versions").name(id).lit(suffix).ns(ns);
  return p;
}

std::string memory_archive_path(std::string_view name, const std::optional<std::string>& ns) {
  ApiPath p = memory(name);
  p.lit("/archive").ns(ns);
  return p;
}

}  // namespace kiv
