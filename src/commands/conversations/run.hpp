#pragma once
// `kiv run`: start one session of a task agent and follow what it does.
#include <optional>
#include <string>

#include "client/deps.hpp"

namespace kiv {

struct RunOptions {
  std::string name;                 // the session to follow when the platform names none
  std::string agent;                // the Agent whose session is started
  std::optional<std::string> task;  // the first message, sent as the session's title
  std::optional<std::string> ns;
};

void cmd_run(const RunOptions& o, Deps& deps);

}  // namespace kiv
