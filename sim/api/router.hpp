#pragma once
// Request routing of the simulator: the bearer-token check, the namespace
// scope of the caller, path patterns with "{}" for one segment, and answers
// with a JSON detail for every refusal.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/platform_server.hpp"
#include "state/world.hpp"

namespace kivsim {

using kivserver::Request;
using kivserver::Response;

Response json_answer(const Json& body, int status = 200);
Response error_answer(int status, const std::string& detail);

// The query of a target, decoded ("+" is a blank).
std::map<std::string, std::string> parse_query(const std::string& query);

struct Call {
  const Request& req;
  World& world;
  std::unique_lock<std::mutex>& lock;  // World::mu, held while the handler runs
  Caller caller;
  std::vector<std::string> params;  // the "{}" segments, decoded
  std::map<std::string, std::string> query;

  std::optional<std::string> q(const std::string& key) const;
  // The body as JSON; 400 when it is not.
  Json body() const;
  // The body as a JSON object; 400 otherwise.
  Json object_body() const;

  // Where a read looks: the namespace asked for (403 when the token may not
  // reach it), else the token's own, else every namespace (nullopt, admin).
  std::optional<std::string> scope() const;
  // Where a write goes: the scope, or "default" for an admin without one.
  std::string write_ns() const;
};

// The caller of a token text, or nullopt when it is unknown, revoked or expired
// (the reason in *why). Marks the token as used.
std::optional<Caller> authenticate(World& w, const std::string& token, std::string* why);

class Router {
 public:
  using Fn = std::function<Response(Call&)>;
  // What a route's request body may be: a JSON (or manifest) text held in
  // memory, or an upload spooled to a file (Request::body_file).
  enum class Body { Json, Upload };
  static constexpr std::uint64_t JSON_LIMIT = 32ull << 20;
  static constexpr std::uint64_t UPLOAD_LIMIT = 8ull << 30;

  // Pattern: "/agents/{}/logs"; a last "{*}" takes the rest of the path.
  // Routes are tried in the order added.
  void add(const std::string& method, const std::string& pattern, Fn fn, Body body = Body::Json);

  // Where uploads are spooled while they arrive.
  std::filesystem::path spool_dir;
  // After a request that changed something (not GET, answered below 400),
  // with World::mu held: what keeps the state between runs.
  std::function<void(World&)> changed;

  // Before a request's body is read: the route must exist and the token be
  // good, else the refusal; then the body's limit and where it goes.
  std::optional<Response> admit(World& w, const Request& head, kivserver::BodyPlan& plan) const;

  // Authenticates, scopes and runs the route; every refusal is a JSON detail.
  Response dispatch(World& w, const Request& req) const;

  // Matches a path against the routes' patterns.
  const Fn* find(const std::string& method, const std::vector<std::string>& segments,
                 std::vector<std::string>& params, bool& path_known) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Fn fn;
    Body body = Body::Json;
  };
  const Route* route(const std::string& method, const std::vector<std::string>& segments,
                     std::vector<std::string>& params, bool& path_known) const;
  // The caller of the request's bearer token, or the 401 answer.
  static std::optional<Caller> caller_of(World& w, const Request& req, Response* refusal);
  std::vector<Route> routes_;
};

// The decoded segments of a request path.
std::vector<std::string> path_segments(const std::string& raw_path);

}  // namespace kivsim
