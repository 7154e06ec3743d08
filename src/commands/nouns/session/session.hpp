#pragma once
// A session (one run of an Agent) as `kiv create session|agent` makes it:
// created, its header printed, its event stream followed (`kiv run` makes
// one the same way). The stream is in
// session_stream.hpp, the views that `kiv get` shows in session_views.hpp.
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "util/json_value.hpp"

namespace kiv {

// The flags of `kiv create session|agent NAME`.
struct SessionCreateOptions {
  std::optional<std::string> name;       // NAME
  std::optional<std::string> agent_def;  // --agent/--agent-def
  std::optional<std::string> title;      // --title
  std::optional<std::string> ns;         // -n/--namespace
};
// The creation request's body (`kiv run` sends it too): always the trigger,
// the title only when one is given.
JsonValue session_body(const std::optional<std::string>& title);
void _create_session(const SessionCreateOptions& o, Deps& deps);

}  // namespace kiv
