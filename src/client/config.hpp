#pragma once
// ~/.kiv/config.json: the stored connections (contexts), the active one, and
// the free local settings of `kiv config`.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

struct Context {
  std::string url;
  std::string token;
  std::string ns;  // "*" marks an admin token
  bool empty() const { return url.empty() && token.empty(); }
};

std::string config_path();

// The parsed file, or the default when it does not exist. A file that cannot
// be read or is not a JSON object ends the command (status 1).
Json _load_config();

// Rewrites the whole file atomically (temporary file in the same folder, then
// rename), mode 0600 in a 0700 folder.
void _save_config(const Json& config);

// The active context; with `require` and none active, the "Not logged in."
// message and status 1. Without `require`, an empty record.
Context _get_context(bool require = true);

std::string _url_to_context_name(std::string_view url, std::string_view ns = "");

// `login`'s address normalisation.
std::string normalise_url(std::string_view url);

}  // namespace kiv
