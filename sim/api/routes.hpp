#pragma once
// The simulator's API, endpoint family by endpoint family. Each family keeps
// its handlers as named functions and adds them to the router from a table;
// handlers run with World::mu held (Call::lock) unless they let go of it to
// wait (exec, streams).
#include <initializer_list>

#include "api/router.hpp"
#include "state/platform.hpp"

namespace kivsim {

// One row of a family's route table.
struct Endpoint {
  const char* method;
  const char* pattern;  // as Router::add takes it
  Response (*handler)(Platform&, Call&);
  Router::Body body = Router::Body::Json;
};

// Adds the rows in their order (the router tries routes in the order added).
inline void add_routes(Router& r, Platform& p, std::initializer_list<Endpoint> table) {
  for (const Endpoint& e : table)
    r.add(e.method, e.pattern, [&p, handler = e.handler](Call& c) { return handler(p, c); }, e.body);
}

void add_identity_routes(Router& r, Platform& p);  // whoami, config env, admin tokens
void add_catalog_routes(Router& r, Platform& p);   // apply, providers, secrets, models, guards
void add_agent_routes(Router& r, Platform& p);     // agents, sessions, streams, logs, exec, audit, scaling
void add_content_routes(Router& r, Platform& p);   // files, skills, memories
void add_quality_routes(Router& r, Platform& p);   // evals, anomalies, access keys, usage, metrics, completions

// The exec WebSocket: an upgrade of /agents/{name}/exec/ws with the token in
// the query ("t"), or nothing when the request is not one.
kivserver::Upgrade exec_upgrade(Platform& p, const Request& req);
// The browser relay of a service agent's public address:
// /public/{ns}/{agent}/kiv/cdp-relay/bridge?token=...
kivserver::Upgrade relay_upgrade(Platform& p, const Request& req);

// Applies one manifest document (already parsed) as `caller`; the answer is
// {"name", "kind", "namespace", "action"}.
Json apply_document(Platform& p, const Caller& caller, const std::optional<std::string>& scope, const Json& doc);

}  // namespace kivsim
