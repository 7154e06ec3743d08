#include "commands/conversations/run.hpp"

#include "client/api.hpp"
#include "client/config.hpp"
#include "commands/common/session_stream.hpp"
#include "util/io.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

Json run_request_body(const std::optional<std::string>& task) {
  Json body = Json::object();
  body["triggeredBy"] = Json{{"type", "api"}};
  if (given(task)) body["title"] = *task;
  return body;
}

std::string render_run_header(const std::string& session, const std::string& agent,
                              const std::optional<std::string>& task) {
  std::string h = std::string("Session ") + BOLD + session + RESET + " created on Agent " + BOLD + agent + RESET + ".\n";
  if (given(task)) h += "  Task: " + *task + "\n";
  h += "\nStreaming events (ctrl+c to stop):\n\n";
  return h;
}

void cmd_run(const RunOptions& o) {
  const Context ctx = _get_context(true);
  const std::string query = given(o.ns) ? "?namespace=" + *o.ns : "";
  // Ctrl-C here keeps the process default: whether the session got created is
  // unknown, so nothing pretends to have stopped cleanly.
  const Json answer = api_call("POST", "/agents/" + o.agent + "/sessions" + query,
                               ApiArgs{.json_body = run_request_body(o.task), .ctx = ctx});
  std::string session = str(answer, "name");
  if (session.empty()) session = o.name;
  out(render_run_header(session, o.agent, o.task));
  flush_out();  // the header stays visible while the stream connects
  _session_stream(session, o.ns);
}

}  // namespace kiv
