#pragma once
// `kiv eval`: list evals, show one with its latest fixture results, trigger a
// run and, with --wait, follow it to its verdict.
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "commands/observability/pacing.hpp"

namespace kiv {

struct EvalOptions {
  std::optional<std::string> eval_action;  // as typed (an alias stays one); none lists
  std::string eval_name;
  bool wait = false;   // run: poll until the verdict; the exit status tells it
  int timeout = 600;   // run --wait: seconds before giving up (status 2)
  std::optional<std::string> ns;
  std::optional<std::string> output;  // get -o: json, yaml or name
};

void cmd_eval(const EvalOptions& o, Deps& deps);
// The same, with the monotonic clock and the sleep of the wait handed in.
void cmd_eval(const EvalOptions& o, Deps& deps, const Pacing& pacing);

}  // namespace kiv
