/*
 * Each helper throws an ApiError with its fixed status and never returns.
 */
#include "state/errors.hpp"

namespace kivsim {

void not_found(const std::string& what) { throw ApiError(404, what + " not found"); }
void bad_request(const std::string& detail) { throw ApiError(400, detail); }
void conflict(const std::string& detail) { throw ApiError(409, detail); }

}  // namespace kivsim
