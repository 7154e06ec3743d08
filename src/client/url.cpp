/*
 * Grows one string, path_, from left to right, with each value encoded by the rule of the place it
 * lands in. Since every call appends at the end, path parts have to come before the first query
 * item. The query and form calls share has_query_, which decides between "?" and "&". A refused
 * value throws before its call has touched path_.
 */
#include "client/url.hpp"

#include <stdexcept>

#include "util/exit.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

[[noreturn]] void invalid(std::string_view name, std::string_view why) {
  throw UsageError("invalid name '" + safe_text(name) + "': " + std::string(why));
}

void refuse_dot_segments(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b" passes.
    // The test comes before the return below so that the last segment is checked too.
    if (seg == "..") throw UsageError("invalid path '" + safe_text(path) + "': may not contain '..'");
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

}  // namespace

std::string encode_segment(std::string_view t) {
  return percent_encode_unless(t, [](unsigned char c) {
    return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
  });
}

std::string encode_query_value(std::string_view t) {
  return percent_encode_unless(t, [](unsigned char c) {
    return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == ',' || c == ';' || c == ':' || c == '@' || c == '/' || c == '?';
  });
}

std::string encode_form_value(std::string_view t) {
  // Spaces pass the encoder untouched so that the loop can turn them into "+". A "+" in the text
  // has become %2B by then, so the two stay distinct: "a b+c" gives "a+b%2Bc".
  std::string o = percent_encode_unless(t, [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ' '; });
  for (char& c : o)
    if (c == ' ') c = '+';
  return o;
}

void check_name(std::string_view n) {
  if (n.empty()) invalid(n, "a name is required");
  if (n == ".") invalid(n, "may not be '.'");
  if (n == "..") invalid(n, "may not be '..'");
  if (n.find('/') != std::string_view::npos) invalid(n, "may not contain '/'");
  if (n.find('%') != std::string_view::npos) invalid(n, "may not contain '%'");
}

ApiPath& ApiPath::lit(std::string_view literal) {
  // Appended as it is and not searched for "?", so has_query_ does not learn of a query written
  // here.
  path_ += literal;
  return *this;
}

ApiPath& ApiPath::name(std::string_view typed) {
  check_name(typed);
  path_ += '/';
  path_ += encode_segment(typed);
  return *this;
}

ApiPath& ApiPath::platform_name(std::string_view n) {
  // Encoding keeps dots, so these two would go out unchanged and be resolved as steps within the
  // path.
  if (n == "." || n == "..") throw std::runtime_error("the platform answered the name '" + std::string(n) + "', which cannot be used in a request");
  path_ += '/';
  path_ += encode_segment(n);
  return *this;
}

ApiPath& ApiPath::percent(std::string_view value) {
  refuse_dot_segments(value);
  // A "%" in the value is itself encoded, so "%2e%2e" goes out as "%252e%252e" and not as a ".."
  // segment.
  path_ += percent_encode(value);
  return *this;
}

ApiPath& ApiPath::as_path(std::string_view value) {
  refuse_dot_segments(value);
  path_ += value;
  return *this;
}

ApiPath& ApiPath::add_query(std::string_view key, const std::string& encoded) {
  path_ += has_query_ ? '&' : '?';
  has_query_ = true;
  // The key goes in unencoded, unlike in form(), so it must already be fit for a URL.
  path_ += key;
  path_ += '=';
  path_ += encoded;
  return *this;
}

ApiPath& ApiPath::query(std::string_view key, std::string_view value) { return add_query(key, encode_query_value(value)); }

ApiPath& ApiPath::query_percent(std::string_view key, std::string_view value) {
  return add_query(key, percent_encode(value));
}

ApiPath& ApiPath::form(std::string_view key, std::string_view value) {
  path_ += has_query_ ? '&' : '?';
  has_query_ = true;
  path_ += encode_form_value(key);
  path_ += '=';
  path_ += encode_form_value(value);
  return *this;
}

ApiPath& ApiPath::form(std::string_view key, const std::optional<std::string>& value) {
  // An absent value adds nothing, not even a separator; a present but empty one still adds "key=".
  if (value) form(key, std::string_view(*value));
  return *this;
}

ApiPath& ApiPath::query(std::string_view key, const std::optional<std::string>& value) {
  if (value) query(key, std::string_view(*value));
  return *this;
}

}  // namespace kiv
