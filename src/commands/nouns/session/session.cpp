// `kiv create session|agent`: a session of an Agent, then its live view.
#include "commands/nouns/session/session.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/write_support.hpp"
#include "commands/nouns/session/session_stream.hpp"
#include "util/diagnostic.hpp"
#include "util/json_value.hpp"

namespace kiv {

void _create_session(const SessionCreateOptions& o, Deps& deps) {
  if (!given(o.name)) fail_plain(deps.io, "Usage: kiv run <name> --agent <agent> [--task <prompt>]");
  if (!given(o.agent_def)) fail(deps.io, "--agent is required");
  _start_session(deps, *o.agent_def, *o.name, o.title, o.ns);
}

void _start_session(Deps& deps, const std::string& agent, const std::string& fallback,
                    const std::optional<std::string>& title, const std::optional<std::string>& ns) {
  const std::string path = ApiPath("/agents").name(agent).lit("/sessions").ns(ns);
  // Always the trigger; the title only when one is given.
  JsonValue body = JsonValue::object();
  body["triggeredBy"] = JsonValue{{"type", "api"}};
  if (given(title)) body["title"] = *title;
  const JsonDoc answer = api_call(deps, "POST", path, {.json_body = &body});
  std::string session = str(answer.root(), "name");
  if (session.empty()) session = fallback;
  deps.io.out(render_session_header(session, agent, title));
  deps.io.flush();  // the header stays visible while the stream connects
  _session_stream(deps, session, ns);
}

}  // namespace kiv
