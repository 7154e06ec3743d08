#pragma once
// A session (one run of an Agent) as `kiv create session|agent` and `kiv run`
// make it: created, its header printed, its event stream followed. The stream
// is in session_stream.hpp, the views that `kiv get` shows in
// session_views.hpp.
#include <optional>
#include <string>

#include "client/deps.hpp"

namespace kiv {

// The flags of `kiv create session|agent NAME`.
struct SessionCreateOptions {
  std::optional<std::string> name;       // NAME
  std::optional<std::string> agent_def;  // --agent/--agent-def
  std::optional<std::string> title;      // --title
  std::optional<std::string> ns;         // -n/--namespace
};
void _create_session(const SessionCreateOptions& o, Deps& deps);

// Starts a session of `agent`, with `title` when one is given, then prints
// its header and follows its stream. The session is the one the platform's
// answer names, else `fallback`.
void _start_session(Deps& deps, const std::string& agent, const std::string& fallback,
                    const std::optional<std::string>& title, const std::optional<std::string>& ns);

}  // namespace kiv
