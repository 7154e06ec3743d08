// The browser relay of a service agent's public address, as its side-car
// would serve it: once `kiv relay` is connected, the simulated agent asks the
// user's Chrome for its version over the bridge, opens a DevTools session to
// the browser and asks it once more over CDP, then closes that session.
// What it learns goes to the agent's log.
#include <functional>
#include <memory>

#include "api/routes.hpp"
#include "state/crypto.hpp"
#include "state/views.hpp"

namespace kivsim {

namespace {

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "ws://localhost:9222/devtools/browser/ID" -> "/devtools/browser/ID".
std::string path_of(const std::string& ws_url) {
  const auto scheme = ws_url.find("://");
  if (scheme == std::string::npos) return ws_url;
  const auto slash = ws_url.find('/', scheme + 3);
  return slash == std::string::npos ? std::string("/") : ws_url.substr(slash);
}

// What the bridge's side of the relay says, and the agent's answer to each:
// the browser's version leads to a DevTools session, the DevTools answer to
// that session's end.
void on_bridge_message(kivserver::WsChannel& ch, const std::function<void(const std::string&)>& log,
                       const std::string& session, std::string_view data) {
  Json m;
  try {
    m = Json::parse(data);
  } catch (const std::exception&) {
    log("a message that is not JSON");
    return;
  }
  const std::string type = text(m, "type");
  if (type == "http_response") {
    const Json body = m.value("body", Json::object());
    const std::string browser = body.is_object() ? text(body, "Browser") : std::string();
    log("the browser is " + (browser.empty() ? dump(body).substr(0, 200) : browser));
    const std::string ws = body.is_object() ? text(body, "webSocketDebuggerUrl") : std::string();
    if (ws.empty()) return;
    ch.send(dump({{"type", "cdp_open"}, {"session_id", session}, {"ws_path", path_of(ws)}}), false);
    ch.send(dump({{"type", "cdp_message"},
                  {"session_id", session},
                  {"data", dump({{"id", 1}, {"method", "Browser.getVersion"}})}}),
            false);
  } else if (type == "cdp_message") {
    log("CDP " + text(m, "data").substr(0, 300));
    ch.send(dump({{"type", "cdp_close"}, {"session_id", text(m, "session_id")}}), false);
  } else if (type == "cdp_close") {
    log("the DevTools session " + text(m, "session_id") + " closed");
  }
}

// The agent's side of a connected bridge: it asks for the browser's version
// at once, then answers as on_bridge_message says.
kivserver::WsDuplex relay_session(Platform& p, const std::string& ns, const std::string& name,
                                  std::shared_ptr<kivserver::WsChannel> ch) {
  const std::string session = "sim-" + short_id(8);
  std::function<void(const std::string&)> log = [&p, ns, name](const std::string& line) {
    std::lock_guard lock(p.world.mu);
    p.world.log_line(ns, name, "INFO", "relay: " + line);
  };
  ch->send(dump({{"type", "http_request"}, {"req_id", 1}, {"path", "/json/version"}}), false);
  kivserver::WsDuplex d;
  d.on_message = [ch, log, session](std::string_view data, bool) { on_bridge_message(*ch, log, session, data); };
  d.on_closed = [log] { log("the browser bridge went away"); };
  return d;
}

}  // namespace

kivserver::Upgrade relay_upgrade(Platform& p, const Request& req) {
  // /public/{ns}/{agent}/kiv/cdp-relay/bridge?token=...
  const std::vector<std::string> seg = path_segments(req.path());
  if (seg.size() != 6 || seg[0] != "public" || seg[3] != "kiv" || seg[4] != "cdp-relay" || seg[5] != "bridge") return {};
  const std::string ns = seg[1], name = seg[2];
  {
    std::lock_guard lock(p.world.mu);
    const auto query = parse_query(req.query());
    auto t = query.find("token");
    // The side-car takes a platform token that may reach the agent.
    const auto caller = t == query.end() ? std::nullopt : authenticate(p.world, t->second, nullptr);
    if (!caller || (!caller->admin() && caller->ns != ns)) return {};
    Agent* a = p.world.agents.find(ns, name);
    if (!a || agent_type(a->doc) != "service") return {};
    p.world.log_line(ns, name, "INFO", "relay: a browser bridge connected");
  }
  kivserver::Upgrade up;
  up.duplex = [&p, ns, name](std::shared_ptr<kivserver::WsChannel> ch) {
    return relay_session(p, ns, name, std::move(ch));
  };
  return up;
}

}  // namespace kivsim
