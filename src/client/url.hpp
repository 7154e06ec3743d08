#pragma once
// The URL builder: every value that goes into a path or a query of a request
// goes through it, so no name can steer a request to another endpoint.
//
//   ApiPath("/agents").name(agent).lit("/sessions").ns(ns).str()
//
// - name(): a name typed on the command line is one path segment. Empty
//   (where one is required), ".", "..", or holding "/" or "%", it is refused
//   before any request: UsageError "invalid name '{name}': ..." (status 2).
//   Otherwise letters, digits and -._~!$&'()*+,;=:@ stay as typed and every
//   other byte is percent-encoded (UTF-8, upper-case hex), so ordinary names
//   go out byte-identical.
// - platform_name(): a name that came from the platform is encoded as one
//   segment ("/" as %2F); "." or ".." ends the command with an error.
// - percent(): the percent-encoding that some commands fix for values that
//   are paths ("/" kept, see util/text.hpp); a ".." segment is refused.
// - as_path(): a path joined as typed, where a command says so; a ".."
//   segment is refused.
// - query()/ns(): "?key=value", then "&key=value"; the value keeps what is
//   safe and percent-encodes what would end or split it (space, "&", "=",
//   "#", "+", "%", controls, non-ASCII, and the bytes no URL may hold).
// - query_percent(): a query value under the percent-encoding some commands
//   fix (see util/text.hpp: only letters, digits and "_.-~/" kept, so a comma
//   goes as %2C).
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class ApiPath {
 public:
  // Fixed text of the client, beginning with "/".
  explicit ApiPath(std::string_view literal) : path_(literal) {}

  ApiPath& lit(std::string_view literal);
  ApiPath& name(std::string_view typed);
  ApiPath& platform_name(std::string_view from_platform);
  ApiPath& percent(std::string_view path_value);
  ApiPath& as_path(std::string_view path_value);

  ApiPath& query(std::string_view key, std::string_view value);
  ApiPath& query(std::string_view key, const char* value) { return query(key, std::string_view(value)); }
  ApiPath& query(std::string_view key, const std::string& value) { return query(key, std::string_view(value)); }
  ApiPath& query(std::string_view key, const std::optional<std::string>& value);  // only when given
  ApiPath& query_percent(std::string_view key, std::string_view value);
  // A query item in form encoding, for endpoints that read their query that
  // way (WebSocket upgrades): space as "+", every byte but letters, digits
  // and "_.-~" as %XX.
  ApiPath& form(std::string_view key, std::string_view value);
  ApiPath& form(std::string_view key, const char* value) { return form(key, std::string_view(value)); }
  ApiPath& form(std::string_view key, const std::string& value) { return form(key, std::string_view(value)); }
  ApiPath& form(std::string_view key, const std::optional<std::string>& value);  // only when given
  // The namespace convention: "namespace={ns}" when -n was given.
  ApiPath& ns(const std::optional<std::string>& ns) { return query("namespace", ns); }

  const std::string& str() const { return path_; }
  // Paths are passed where text is expected.
  operator const std::string&() const { return path_; }  // NOLINT
  operator std::string_view() const { return path_; }    // NOLINT

 private:
  ApiPath& add_query(std::string_view key, const std::string& encoded);
  std::string path_;
  bool has_query_ = false;
};

// Refuses a typed name as name() does (UsageError), without building anything.
void check_name(std::string_view typed);

// Percent-encoding of one path segment and of one query value.
std::string encode_segment(std::string_view text);
std::string encode_query_value(std::string_view text);
std::string encode_form_value(std::string_view text);

}  // namespace kiv
