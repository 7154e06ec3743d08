#pragma once
namespace kiv {

// The one way a command ends early. Deliberately not derived from
// std::exception: a `catch (const std::exception&)` lets it pass, and the few
// callers that carry on after a failed call catch it by name at that call.
struct ExitRequest {
  int status;
};

}  // namespace kiv
