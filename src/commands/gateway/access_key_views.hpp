#pragma once
// The pure side of `access-key`: the creation object built from the options,
// the request text, and every view the command prints. No I/O in here.
#include <string>
#include <string_view>
#include <vector>

#include "commands/gateway/register.hpp"
#include "util/json.hpp"
#include "util/json_value.hpp"

namespace kiv {

// The values of a repeatable option, each split at ",", pieces trimmed,
// empty pieces dropped, order and duplicates kept: {"a,b", "c"} and
// {"a", "b,c"} both give a, b, c.
std::vector<std::string> _collect_list(const std::vector<std::string>& values);

// The AccessKey to create, members in the platform's order; `limits` and
// `restrictions` only when they hold something.
JsonValue access_key_body(const AccessKeyOptions& o, std::string_view ns);

// Whether the object binds at least one Provider or ModelProvider.
bool binds_anything(const JsonValue& body);

// A creation object as the text sent to the platform: JSON on one line with
// ", " and ": " between items, so that it reads the same as JSON and as YAML.
std::string request_text(const JsonValue& body);

// A value written inline the way `show` writes maps: texts in single quotes
// (a quote inside as \' and a backslash as \\, controls as escapes), lists
// in [], maps in {}, booleans True/False, null None, numbers in decimal.
std::string render_inline(Json v);

// The progress line of create, and the answers of create and rotate with the
// token they carry (its printing is the command's job).
std::string render_creating(std::string_view name);
std::string render_created(std::string_view name, Json answer);
std::string render_rotated(std::string_view name, Json answer);
// "✓ AccessKey/{name} {done}." for revoke and delete.
std::string render_done(std::string_view name, std::string_view done);

std::string render_access_key_list(Json keys);
std::string render_access_key(Json key, std::string_view asked);

}  // namespace kiv
