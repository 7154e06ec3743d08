// `kiv create session|agent`: a session of an Agent, then its live view.
#include "commands/nouns/session/session.hpp"

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/common/write_support.hpp"
#include "commands/nouns/session/session_stream.hpp"
#include "util/diagnostic.hpp"

namespace kiv {

JsonValue session_body(const std::optional<std::string>& title) {
  JsonValue body = JsonValue::object();
  body["triggeredBy"] = JsonValue{{"type", "api"}};
  if (given(title)) body["title"] = *title;
  return body;
}

void _create_session(const SessionCreateOptions& o, Deps& deps) {
  if (!given(o.name)) fail_plain(deps.io, "Usage: kiv run <name> --agent <agent> [--task <prompt>]");
  if (!given(o.agent_def)) fail(deps.io, "--agent is required");
  const std::string path = ApiPath("/agents").name(*o.agent_def).lit("/sessions").ns(o.ns);
  const JsonValue body = session_body(o.title);
  const JsonDoc answer = api_call(deps, "POST", path, {.json_body = &body});
  std::string session = str(answer.root(), "name");
  if (session.empty()) session = *o.name;
  deps.io.out(render_session_header(session, *o.agent_def, o.title));
  deps.io.flush();  // the header stays visible while the stream connects
  _session_stream(deps, session, o.ns);
}

}  // namespace kiv
