#pragma once
#include <stdexcept>
#include <string>

namespace kiv {

// The one way a command ends early. Deliberately not derived from
// std::exception: a `catch (const std::exception&)` lets it pass, and the few
// callers that carry on after a failed call catch it by name at that call.
// Whatever the command had to say has been printed when it is thrown.
struct ExitRequest {
  int status;
};

// Bad input found before anything is sent: main prints
// "Error: {what}" in red on standard error and ends with status 2.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace kiv
