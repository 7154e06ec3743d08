#pragma once
// `kiv run`: start one session of a task agent and follow what it does.
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/json_value.hpp"

namespace kiv {

struct RunOptions {
  std::string name;                 // the session to follow when the platform names none
  std::string agent;                // the Agent whose session is started
  std::optional<std::string> task;  // the first message, sent as the session's title
  std::optional<std::string> ns;
};

// The creation request's body: always the trigger, the title only for a
// non-empty task.
JsonValue run_request_body(const std::optional<std::string>& task);

void cmd_run(const RunOptions& o, Deps& deps);

}  // namespace kiv
