/*
 * Checks names by the naming rule and turns a failure into a 400.
 */
#include "state/names.hpp"

#include "state/errors.hpp"

namespace kivsim {

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  // Plain ranges keep the locale out and refuse capitals.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The name is not empty here, so front and back exist.
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name)
    if (!alnum(c) && c != '-') return false;
  return true;
}

void require_name(std::string_view name, const std::string& what) {
  // Tested first to give its own message.
  if (name.empty()) bad_request(what + " name is required");
  if (!valid_name(name))
    bad_request("invalid " + what + " name '" + std::string(name) +
                "': use 1 to 63 lower-case letters, digits and '-', starting and ending with a letter or digit");
}

}  // namespace kivsim
