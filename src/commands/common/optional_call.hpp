#pragma once
// A GET that a view can do without (the metrics table, the usage sections of
// the agent detail): api_call has already reported the failure, so the view
// goes on with nothing from it.
#include <string>

#include "client/api.hpp"
#include "client/deps.hpp"
#include "util/exit.hpp"

namespace kiv {

inline JsonDoc get_optional(Deps& deps, const std::string& path) {
  try {
    return api_call(deps, "GET", path);
  } catch (const ExitRequest&) {
    return JsonDoc();
  }
}

}  // namespace kiv
