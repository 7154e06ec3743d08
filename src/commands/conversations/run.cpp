#include "commands/conversations/run.hpp"

#include "commands/nouns/session/session.hpp"

namespace kiv {

void cmd_run(const RunOptions& o, Deps& deps) {
  // Ctrl-C keeps the process default: whether the session got created is
  // unknown, so nothing pretends to have stopped cleanly.
  _start_session(deps, o.agent, o.name, o.task, o.ns);
}

}  // namespace kiv
