// Agents and their sessions: listing and detail, task runs and their event
// streams, chat events, logs, exec (one-shot and over a WebSocket), audit
// chains and scaling.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "api/routes.hpp"
#include "state/errors.hpp"
#include "state/text.hpp"
#include "state/views.hpp"

namespace kivsim {

namespace {

using namespace std::chrono_literals;

constexpr auto EXEC_LIMIT = std::chrono::seconds(300);

// The headers of an answer that goes on as things happen: no cache, and no
// buffering in a proxy in front (nginx reads X-Accel-Buffering).
kivserver::Headers live_headers(const std::string& content_type) {
  return {{"Content-Type", content_type}, {"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
}

Agent& agent_of(Call& c, const std::string& name) {
  Agent* a = c.world.agents.find(c.scope(), name);
  if (!a) not_found("agent '" + name + "'");
  return *a;
}

Session& session_of(Call& c, const std::string& name) {
  Session* s = c.world.sessions.find(c.scope(), name);
  if (!s) not_found("session '" + name + "'");
  return *s;
}

// An event stream of a session: "stream.connected", the turn under way from
// its beginning, then every event as it happens, until the client goes.
Response session_stream(Platform& p, Session& s) {
  // A turn under way (or about to start) is shown from its beginning; an
  // idle session's stream waits for the next turn.
  const bool replay = s.working || !s.kicked_off;
  p.follow(s);
  struct Cursor {
    std::string ns, name;
    std::size_t next;
    bool gone = false;
  };
  auto cur = std::make_shared<Cursor>(Cursor{s.ns, s.name, replay ? s.turn_start : s.events.size()});
  Response r = Response::stream({kivserver::sse_data({{"type", "stream.connected"}, {"session", s.name}})});
  r.headers = live_headers("text/event-stream");
  World& w = p.world;
  r.source = [&w, cur]() -> std::optional<std::string> {
    if (cur->gone) return std::nullopt;
    std::unique_lock lock(w.mu);
    // Something to send: new events, or the news that the session is gone.
    w.changed.wait_for(lock, 1s, [&] {
      const Session* s = w.sessions.find(cur->ns, cur->name);
      return !s || s->events.size() > cur->next;
    });
    Session* s = w.sessions.find(cur->ns, cur->name);
    if (!s) {
      cur->gone = true;
      return kivserver::sse_data({{"type", "session.status_error"}, {"message", "the session was deleted"}}).bytes;
    }
    std::string out;
    while (cur->next < s->events.size()) out += "data: " + dump(s->events[cur->next++]) + "\n\n";
    return out;
  };
  return r;
}

Json events_of(const Session& s, const std::optional<std::string>& type) {
  Json out = Json::array();
  for (const Json& e : s.events)
    if (!type || type->empty() || e.value("type", "") == *type) out.push_back(e);
  return {{"session", s.name}, {"events", out}};
}

std::string tail_of(const LogBook& book, long tail) {
  std::string out;
  const std::size_t n = book.lines.size();
  const std::size_t from = tail < 0 || static_cast<std::size_t>(tail) >= n ? 0 : n - static_cast<std::size_t>(tail);
  for (std::size_t i = from; i < n; ++i) out += book.lines[i] + "\n";
  return out;
}

long tail_param(const Call& c) {
  const std::string t = c.q("tail").value_or("50");
  if (t == "all" || t == "-1") return -1;
  try {
    std::size_t used = 0;
    const long n = std::stol(t, &used);
    if (used != t.size() || n < 0) throw std::invalid_argument(t);
    return n;
  } catch (const std::exception&) {
    bad_request("tail must be a whole number or 'all', not '" + t + "'");
  }
}

// The words of an event-type filter ("llm_call,guard"), lower-cased; blank
// words are dropped.
std::vector<std::string> type_words(const std::string& filter) {
  std::vector<std::string> out;
  for (std::string w : split(filter, ',')) {
    const auto first = w.find_first_not_of(' '), last = w.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    out.push_back(lower(w.substr(first, last - first + 1)));
  }
  return out;
}

// Whether any word is part of the type, letter case aside.
bool matches_any(const std::string& type, const std::vector<std::string>& words) {
  const std::string t = lower(type);
  for (const std::string& w : words)
    if (t.find(w) != std::string::npos) return true;
  return false;
}

std::vector<std::string> command_of(const Json& command) {
  std::vector<std::string> argv;
  if (command.is_string()) return {"/bin/sh", "-c", command.get<std::string>()};
  if (!command.is_array() || command.empty()) bad_request("'command' must be a non-empty list of texts");
  for (const Json& a : command) {
    if (!a.is_string()) bad_request("'command' must be a non-empty list of texts");
    argv.push_back(a.get<std::string>());
  }
  return argv;
}

// ---- agents

Response list_agents(Platform&, Call& c) {
  Json out = Json::array();
  const TimePoint now = Clock::now();
  for (Agent* a : c.world.agents.in(c.scope())) out.push_back(agent_summary(c.world, *a, now));
  return json_answer(out);
}

// An agent, or a session by its name (runs are read as agents too).
Response show_agent(Platform&, Call& c) {
  const std::string& name = c.params[0];
  if (Agent* a = c.world.agents.find(c.scope(), name)) {
    if (c.q("raw") == "1") return json_answer(a->doc);
    return json_answer(agent_detail(c.world, *a, Clock::now()));
  }
  if (Session* s = c.world.sessions.find(c.scope(), name)) return json_answer(session_detail(*s));
  not_found("agent '" + name + "'");
}

Response show_agent_usage(Platform&, Call& c) {
  return json_answer(agent_usage(c.world, agent_of(c, c.params[0]), Clock::now()));
}

Response remove_agent(Platform& p, Call& c) {
  const std::string& name = c.params[0];
  if (Agent* a = c.world.agents.find(c.scope(), name)) {
    p.delete_agent(*a);
    return json_answer({{"name", name}, {"deleted", true}});
  }
  if (Session* s = c.world.sessions.find(c.scope(), name)) {
    p.delete_session(*s);
    return json_answer({{"name", name}, {"deleted", true}});
  }
  not_found("agent '" + name + "'");
}

Response show_scaling(Platform&, Call& c) { return json_answer(scaling_status(agent_of(c, c.params[0]))); }

// ---- sessions and their events

Response start_run(Platform& p, Call& c) {
  Agent& a = agent_of(c, c.params[0]);
  if (agent_type(a.doc) != "task") bad_request("agent '" + a.name + "' is a service agent; only task agents take runs");
  if (std::string problem = agent_problem(c.world, a); !problem.empty()) throw ApiError(409, problem);
  const Json body = c.req.body.empty() ? Json::object() : c.object_body();
  const Json title = body.value("title", Json(""));
  if (!title.is_string()) bad_request("title must be a text");
  Session& s = p.create_session(a, title.get<std::string>());
  return json_answer(session_summary(s), 201);
}

Response list_sessions(Platform&, Call& c) {
  Json out = Json::array();
  const auto agent = c.q("agent"), phase = c.q("phase");
  for (Session* s : c.world.sessions.in(c.scope())) {
    if (agent && !agent->empty() && s->agent != *agent) continue;
    if (phase && !phase->empty() && s->phase != *phase) continue;
    out.push_back(session_summary(*s));
  }
  return json_answer(out);
}

Response stream_session(Platform& p, Call& c) { return session_stream(p, session_of(c, c.params[0])); }

// A session's events, or an agent's: those of its latest session.
Response list_events(Platform&, Call& c) {
  const std::string& name = c.params[0];
  if (Session* s = c.world.sessions.find(c.scope(), name)) return json_answer(events_of(*s, c.q("event_type")));
  Agent& a = agent_of(c, name);
  Session* latest = nullptr;
  for (Session* s : c.world.sessions.in(a.ns))
    if (s->agent == a.name) latest = s;
  if (!latest) return json_answer({{"events", Json::array()}});
  return json_answer(events_of(*latest, c.q("event_type")));
}

Response post_event(Platform& p, Call& c) {
  Session& s = session_of(c, c.params[0]);
  p.user_event(s, c.object_body());
  return json_answer({{"accepted", true}}, 202);
}

// ---- logs

// The last `tail` lines of a log, then every line as it is written, until
// the client goes.
Response log_stream(World& w, const std::string& key, long tail) {
  const LogBook& book = w.logs[key];
  Response r = Response::stream({{tail_of(book, tail), 0ms}}, kivserver::StreamEnd::Finish);
  r.headers = live_headers("text/plain; charset=utf-8");
  auto next = std::make_shared<std::uint64_t>(book.end());
  r.source = [&w, key, next]() -> std::optional<std::string> {
    std::unique_lock lock(w.mu);
    w.changed.wait_for(lock, 1s, [&] { return w.logs[key].end() > *next; });
    const LogBook& b = w.logs[key];
    std::string out;
    for (std::uint64_t i = std::max(*next, b.first); i < b.end(); ++i) out += b.lines[i - b.first] + "\n";
    *next = b.end();
    return out;
  };
  return r;
}

// The log of an agent or of a session, whole lines; with follow=true, a
// stream that goes on.
Response read_logs(Platform& p, Call& c) {
  const std::string& name = c.params[0];
  std::string ns;
  if (Agent* a = c.world.agents.find(c.scope(), name)) {
    ns = a->ns;
  } else if (Session* s = c.world.sessions.find(c.scope(), name)) {
    ns = s->ns;
  } else {
    not_found("agent '" + name + "'");
  }
  const long tail = tail_param(c);
  const std::string key = ns + "/" + name;
  if (c.q("follow") == "true") return log_stream(p.world, key, tail);
  std::string text = tail_of(c.world.logs[key], tail);
  if (!text.empty()) text.pop_back();  // lines joined, as the log text is shown
  return json_answer({{"logs", text}});
}

// ---- exec

Response run_exec(Platform& p, Call& c) {
  Agent& a = agent_of(c, c.params[0]);
  const Json body = c.object_body();
  const std::vector<std::string> argv = command_of(body.value("command", Json()));
  const std::string ns = a.ns, name = a.name;
  c.lock.unlock();  // the command may take a while; the platform goes on meanwhile
  ExecResult res;
  try {
    res = p.exec(ns, name, argv, EXEC_LIMIT);
  } catch (const std::exception& e) {
    throw ApiError(500, std::string("exec failed: ") + e.what());
  }
  Json j = {{"output", res.combined}, {"stdout", res.out}, {"stderr", res.err}, {"exitCode", res.exit_code}};
  if (res.timed_out) j["timedOut"] = true;
  return json_answer(j);
}

// ---- audit

Response list_audit(Platform&, Call& c) {
  Agent& a = agent_of(c, c.params[0]);
  long limit = 50;
  if (auto l = c.q("limit")) {
    try {
      limit = std::stol(*l);
    } catch (const std::exception&) {
      bad_request("limit must be a number");
    }
  }
  std::optional<TimePoint> since;
  if (auto s = c.q("since"); s && !s->empty()) {
    since = parse_iso(*s);
    if (!since) bad_request("since must be an ISO 8601 time, not '" + *s + "'");
  }
  const std::vector<std::string> types = type_words(c.q("type").value_or(""));
  Json entries = Json::array();
  const auto& chain = c.world.audit[a.ns + "/" + a.name];
  for (const AuditEntry& e : chain) {
    if (since && parse_iso(e.timestamp) < since) continue;
    if (!types.empty() && !matches_any(e.event.value("type", ""), types)) continue;
    entries.push_back({{"seq", e.seq}, {"timestamp", e.timestamp}, {"event", e.event}, {"prev", e.prev}, {"hash", e.hash}});
  }
  if (limit >= 0 && entries.size() > static_cast<std::size_t>(limit))
    entries.erase(entries.begin(), entries.end() - limit);
  return json_answer({{"agent", a.name}, {"entries", entries}});
}

Response verify_audit(Platform&, Call& c) {
  Agent& a = agent_of(c, c.params[0]);
  const auto& chain = c.world.audit[a.ns + "/" + a.name];
  std::string prev(64, '0');
  for (const AuditEntry& e : chain) {
    if (e.prev != prev || audit_hash(c.world.audit_key, e) != e.hash)
      return json_answer({{"valid", false}, {"first_broken_seq", e.seq}, {"reason", "hash mismatch"}});
    prev = e.hash;
  }
  if (chain.empty()) return json_answer({{"valid", false}, {"reason", "the chain is empty"}});
  return json_answer({{"valid", true},
                      {"entries", chain.size()},
                      {"first_timestamp", chain.front().timestamp},
                      {"last_timestamp", chain.back().timestamp}});
}

// ---- the exec WebSocket

// What an exec upgrade asks to run, once its token may reach the agent.
struct ExecTarget {
  std::string ns, name;
  std::vector<std::string> argv = {"/bin/sh"};
};

// /agents/{name}/exec/ws?t=TOKEN[&namespace=NS][&command=JSON]; nullopt when
// the request is not one or may not have it (it is then answered as an
// ordinary request).
std::optional<ExecTarget> exec_target(Platform& p, const Request& req) {
  const std::vector<std::string> seg = path_segments(req.path());
  if (seg.size() != 4 || seg[0] != "agents" || seg[2] != "exec" || seg[3] != "ws") return std::nullopt;
  const auto query = parse_query(req.query());
  ExecTarget target;
  target.name = seg[1];
  std::lock_guard lock(p.world.mu);
  auto t = query.find("t");
  const auto caller = t == query.end() ? std::nullopt : authenticate(p.world, t->second, nullptr);
  if (!caller) return std::nullopt;
  std::optional<std::string> scope = caller->admin() ? std::nullopt : std::optional(caller->ns);
  if (auto n = query.find("namespace"); n != query.end() && !n->second.empty()) {
    if (!caller->admin() && n->second != caller->ns) return std::nullopt;
    scope = n->second;
  }
  Agent* a = p.world.agents.find(scope, target.name);
  if (!a) return std::nullopt;
  target.ns = a->ns;
  if (auto cmd = query.find("command"); cmd != query.end()) {
    try {
      target.argv = command_of(Json::parse(cmd->second));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return target;
}

// A command on a terminal, shared by the connection and the thread that
// reads the terminal.
struct Terminal {
  PtyProcess proc;
  std::atomic<bool> closed{false};
  std::mutex mu;  // the terminal's descriptor and process stay valid while held
};

// Sends the terminal's output as it comes; the end of the command closes the
// connection.
void pump_terminal(const std::shared_ptr<Terminal>& term, const std::shared_ptr<kivserver::WsChannel>& ch) {
  char buf[8192];
  for (;;) {
    pollfd pfd{term->proc.master, POLLIN, 0};
    const int n = ::poll(&pfd, 1, 500);
    if (term->closed) break;
    if (n <= 0) continue;
    const ssize_t got = ::read(term->proc.master, buf, sizeof buf);
    if (got <= 0) break;
    ch->send(std::string(buf, static_cast<std::size_t>(got)), true);
  }
  {
    std::lock_guard lock(term->mu);
    term->closed = true;
    ::kill(term->proc.pid, SIGHUP);
    ::close(term->proc.master);
  }
  int status = 0;
  ::waitpid(term->proc.pid, &status, 0);
  ch->close(1000, "exited");
}

// Starts the command in the agent's sandbox: what the client types goes to
// its terminal, and the client going away hangs it up.
kivserver::WsDuplex exec_session(Platform& p, const ExecTarget& target, std::shared_ptr<kivserver::WsChannel> ch) {
  std::vector<std::string> env;
  {
    std::lock_guard lock(p.world.mu);
    env = p.sandboxes.environment(target.ns, target.name, p.injected_env(target.ns), true);
    p.world.log_line(target.ns, target.name, "INFO", "exec session opened: " + target.argv.front());
  }
  auto term = std::make_shared<Terminal>();
  try {
    term->proc = p.sandboxes.spawn_pty(target.ns, target.name, target.argv, env);
  } catch (const std::exception& e) {
    ch->send(std::string("kiv-sim: ") + e.what() + "\r\n", true);
    ch->close(1011, "cannot start the command");
    return kivserver::WsDuplex{};
  }
  std::thread(pump_terminal, term, ch).detach();
  kivserver::WsDuplex d;
  d.on_message = [term](std::string_view data, bool) {
    std::lock_guard lock(term->mu);
    if (term->closed) return;
    const ssize_t n = ::write(term->proc.master, data.data(), data.size());
    (void)n;
  };
  d.on_closed = [term] {
    std::lock_guard lock(term->mu);
    if (!term->closed) ::kill(term->proc.pid, SIGHUP);  // the reader then finishes
  };
  return d;
}

}  // namespace

void add_agent_routes(Router& r, Platform& p) {
  add_routes(r, p,
             {
                 {"GET", "/agents", list_agents},
                 {"GET", "/agents/{}", show_agent},
                 {"GET", "/agents/{}/usage", show_agent_usage},
                 {"DELETE", "/agents/{}", remove_agent},
                 {"POST", "/agents/{}/sessions", start_run},
                 {"GET", "/sessions", list_sessions},
                 {"GET", "/agents/{}/stream", stream_session},
                 {"GET", "/agents/{}/events", list_events},
                 {"POST", "/agents/{}/events", post_event},
                 {"GET", "/agents/{}/logs", read_logs},
                 {"POST", "/agents/{}/exec", run_exec},
                 {"GET", "/agents/{}/scaling", show_scaling},
                 {"GET", "/agents/{}/audit", list_audit},
                 {"GET", "/agents/{}/audit/verify", verify_audit},
             });
}

kivserver::Upgrade exec_upgrade(Platform& p, const Request& req) {
  std::optional<ExecTarget> target = exec_target(p, req);
  if (!target) return {};
  kivserver::Upgrade up;
  up.duplex = [&p, target = *target](std::shared_ptr<kivserver::WsChannel> ch) {
    return exec_session(p, target, std::move(ch));
  };
  return up;
}

}  // namespace kivsim
