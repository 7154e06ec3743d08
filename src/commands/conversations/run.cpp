#include "commands/conversations/run.hpp"

#include "client/api.hpp"
#include "client/config.hpp"
#include "client/url.hpp"
#include "commands/nouns/session/session.hpp"
#include "commands/nouns/session/session_stream.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

void cmd_run(const RunOptions& o, Deps& deps) {
  const std::string path = ApiPath("/agents").name(o.agent).lit("/sessions").ns(o.ns);
  const Context ctx = _get_context(deps, true);
  // Ctrl-C here keeps the process default: whether the session got created is
  // unknown, so nothing pretends to have stopped cleanly.
  const JsonValue body = session_body(o.task);
  const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body, .ctx = ctx});
  std::string session = str(answer.root(), "name");
  if (session.empty()) session = o.name;
  deps.io.out(render_session_header(session, o.agent, o.task));
  deps.io.flush();  // the header stays visible while the stream connects
  _session_stream(deps, session, o.ns);
}

}  // namespace kiv
