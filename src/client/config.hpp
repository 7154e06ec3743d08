#pragma once
// ~/.kiv/config.json: the stored connections (contexts), the active one, and
// the free local settings of `kiv config`.
#include <string>
#include <string_view>

#include "client/deps.hpp"
#include "util/json_value.hpp"

namespace kiv {

struct Context {
  std::string url;
  std::string token;
  std::string ns;  // "*" marks an admin token
  bool empty() const { return url.empty() && token.empty(); }
};

// ~/.kiv/config.json under the environment's home folder.
std::string config_path(const Env& env);

// The parsed file, or the default when it does not exist. A file that cannot
// be read or is not a JSON object ends the command (status 1). Read once per
// command: later calls give what was read (or saved) then, until a
// ConfigLock is taken, after which it is read again.
JsonValue _load_config(Deps& deps);

// Rewrites the whole file atomically (temporary file in the same folder, then
// rename), mode 0600 in a 0700 folder.
void _save_config(Deps& deps, const JsonValue& config);

// Held by a command while it reads, changes and writes the file: an
// advisory lock (flock) on ~/.kiv/config.lock, so concurrent commands never
// lose each other's changes. Readers need none: writes replace the file
// whole, by rename.
class ConfigLock {
 public:
  explicit ConfigLock(Deps& deps);
  ~ConfigLock();
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  int fd_ = -1;
};

// Names the context to use instead of the active one, for one command.
inline constexpr const char* CONTEXT_VARIABLE = "KIV_CONTEXT";

// The active context, or the one CONTEXT_VARIABLE names (a name that is not
// stored is an error, status 1); with `require` and none active, the "Not
// logged in." message and status 1. Without `require`, an empty record.
Context _get_context(Deps& deps, bool require = true);

std::string _url_to_context_name(std::string_view url, std::string_view ns = "");

// `login`'s address normalisation.
std::string normalise_url(std::string_view url);

}  // namespace kiv
