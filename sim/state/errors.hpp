#pragma once
// The refusals of the API: thrown anywhere below a route, answered by the
// router with their status and {"detail": message}.
#include <stdexcept>
#include <string>

namespace kivsim {

struct ApiError : std::runtime_error {
  int status;
  ApiError(int s, const std::string& detail) : std::runtime_error(detail), status(s) {}
};

[[noreturn]] void not_found(const std::string& what);       // 404 "{what} not found"
[[noreturn]] void bad_request(const std::string& detail);   // 400
[[noreturn]] void conflict(const std::string& detail);      // 409

}  // namespace kivsim
