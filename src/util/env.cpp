/*
 * Looks variables up in the process or in a map, keeping unset (nullopt) apart from empty.
 */
#include "util/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kiv {

std::string Env::home() const {
  // An empty HOME counts as unset here.
  if (auto h = get("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::optional<std::string> ProcessEnv::get(std::string_view name) const {
  // The copy supplies the terminating null that getenv needs.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> MapEnv::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kiv
