/*
 * Turns an HTTP request into a call of the handler registered for it. Admission works on the head
 * before the body is read, dispatch on the whole request, and both match the path before they look
 * at the token, so an unknown path is answered 404 or 405 even without one. Dispatch takes the
 * world's mutex for the token check, the handler and the changed hook. A handler refuses by
 * throwing ApiError, which dispatch turns into a JSON detail.
 */
#include "api/router.hpp"

#include "state/crypto.hpp"
#include "state/errors.hpp"
#include "state/text.hpp"

namespace kivsim {

Response json_answer(const Json& body, int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = dump(body);
  return r;
}

Response error_answer(int status, const std::string& detail) { return json_answer({{"detail", detail}}, status); }

// Items are cut at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays inside its key
// or value. "a=1&a=2&b" gives a = "1" and b = "".
std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  if (query.empty()) return out;
  for (const std::string& item : split(query, '&')) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const std::string key = percent_decode(item.substr(0, eq), true);
    const std::string value = eq == std::string::npos ? std::string() : percent_decode(item.substr(eq + 1), true);
    out.emplace(key, value);  // the first of a repeated key counts
  }
  return out;
}

// Decoding comes after the split, so "%2F" does not cut a segment: "/files/a%2Fb" gives "files"
// and "a/b". Empty pieces are dropped, which makes doubled and trailing slashes irrelevant.
std::vector<std::string> path_segments(const std::string& raw_path) {
  std::vector<std::string> out;
  for (const std::string& s : split(raw_path, '/'))
    if (!s.empty()) out.push_back(percent_decode(s));
  return out;
}

std::optional<std::string> Call::q(const std::string& key) const {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Nothing is returned after bad_request, so this relies on it leaving by an exception, which
// dispatch then answers.
Json Call::body() const {
  if (req.body.empty()) bad_request("a JSON body is required");
  try {
    return Json::parse(req.body);
  } catch (const nlohmann::json::exception& e) {
    bad_request(std::string("the body is not valid JSON: ") + e.what());
  }
}

Json Call::object_body() const {
  Json j = body();
  if (!j.is_object()) bad_request("the body must be a JSON object");
  return j;
}

// An empty "namespace" counts as not given. A token of "demo" that asks for "*" is refused by the
// comparison, so the "*" case below is reached by administrators.
std::optional<std::string> Call::scope() const {
  if (auto ns = q("namespace"); ns && !ns->empty()) {
    if (!caller.admin() && *ns != caller.ns)
      throw ApiError(403, "token '" + caller.token_name + "' is scoped to namespace '" + caller.ns +
                              "'; it cannot reach namespace '" + *ns + "'");
    if (*ns == "*") return std::nullopt;
    return ns;
  }
  if (caller.admin()) return std::nullopt;
  return caller.ns;
}

// An administrator who asks for "*" also ends in "default", because scope() gives nullopt for it.
std::string Call::write_ns() const {
  std::optional<std::string> s = scope();
  return s ? *s : "default";
}

// Reads and stamps w.tokens, so the caller must hold w.mu. Records keep a SHA-256 digest and not
// the token text, hence the hash before the search. `why` may be null, as the relay passes it.
std::optional<Caller> authenticate(World& w, const std::string& token, std::string* why) {
  const std::string digest = sha256_hex(token);
  for (TokenRecord& t : w.tokens) {
    if (t.secret_sha256 != digest) continue;
    if (t.revoked) {
      if (why) *why = "token '" + t.name + "' has been revoked";
      return std::nullopt;
    }
    // An empty expires_at means no expiry; a token whose time is exactly now is already refused.
    if (!t.expires_at.empty()) {
      if (auto exp = parse_iso(t.expires_at); exp && *exp <= Clock::now()) {
        if (why) *why = "token '" + t.name + "' expired at " + t.expires_at;
        return std::nullopt;
      }
    }
    t.last_used = Clock::now();
    return Caller{t.name, t.ns};
  }
  if (why) *why = "invalid or unknown token";
  return std::nullopt;
}

// Patterns go through the same splitting as request paths, so route() can compare the two segment
// by segment.
void Router::add(const std::string& method, const std::string& pattern, Fn fn, Body body) {
  routes_.push_back({method, path_segments(pattern), std::move(fn), body});
}

// `path_known` becomes true when a pattern fits but its method differs, which lets no_route choose
// 405 over 404. `params` is written only on a full match.
const Router::Route* Router::route(const std::string& method, const std::vector<std::string>& segments,
                                   std::vector<std::string>& params, bool& path_known) const {
  path_known = false;
  for (const Route& r : routes_) {
    // A last "{*}" takes the rest of the path, one segment or more, joined by "/".
    const bool rest = !r.pattern.empty() && r.pattern.back() == "{*}";
    // With "/files/{*}" the pattern has two parts, so "/files" is too short, while "/files/a/b"
    // fits and yields "a/b".
    if (rest ? segments.size() < r.pattern.size() : r.pattern.size() != segments.size()) continue;
    std::vector<std::string> got;
    bool ok = true;
    for (std::size_t i = 0; i < r.pattern.size() && ok; ++i) {
      if (rest && i + 1 == r.pattern.size()) {
        std::string joined;
        for (std::size_t k = i; k < segments.size(); ++k) joined += (k == i ? "" : "/") + segments[k];
        got.push_back(joined);
      } else if (r.pattern[i] == "{}")
        got.push_back(segments[i]);
      else
        ok = r.pattern[i] == segments[i];
    }
    if (!ok) continue;
    path_known = true;
    if (r.method != method) continue;
    params = std::move(got);
    return &r;
  }
  return nullptr;
}

const Router::Fn* Router::find(const std::string& method, const std::vector<std::string>& segments,
                               std::vector<std::string>& params, bool& path_known) const {
  const Route* r = route(method, segments, params, path_known);
  return r ? &r->fn : nullptr;
}

namespace {

Response no_route(const Request& req, bool path_known) {
  if (path_known) return error_answer(405, "method " + req.method + " is not allowed on " + req.path());
  return error_answer(404, "no such endpoint: " + req.method + " " + req.path());
}

}  // namespace

// Call with w.mu held, since authenticate needs it. `refusal` is filled only when nullopt is
// returned.
std::optional<Caller> Router::caller_of(World& w, const Request& req, Response* refusal) {
  const std::optional<std::string> auth = req.header("Authorization");
  std::string token;
  if (auth && auth->rfind("Bearer ", 0) == 0) token = auth->substr(7);
  if (token.empty()) {
    *refusal = error_answer(401, "missing bearer token (Authorization: Bearer <token>)");
    return std::nullopt;
  }
  std::string why;
  std::optional<Caller> caller = authenticate(w, token, &why);
  if (!caller) *refusal = error_answer(401, why);
  return caller;
}

// Returning nullopt means the body may be read. The lock ends with its block, so it is not held
// while the body arrives; dispatch checks the token again because it may have been revoked
// meanwhile.
std::optional<Response> Router::admit(World& w, const Request& head, kivserver::BodyPlan& plan) const {
  std::vector<std::string> params;
  bool path_known = false;
  const Route* r = route(head.method, path_segments(head.path()), params, path_known);
  if (!r) return no_route(head, path_known);
  {
    std::lock_guard lock(w.mu);
    Response refusal;
    if (!caller_of(w, head, &refusal)) return refusal;
  }
  if (r->body == Body::Upload) {
    plan.limit = UPLOAD_LIMIT;
    plan.spool_dir = spool_dir;
  } else {
    plan.limit = JSON_LIMIT;
  }
  return std::nullopt;
}

Response Router::dispatch(World& w, const Request& req) const {
  std::vector<std::string> params;
  bool path_known = false;
  const Route* r = route(req.method, path_segments(req.path()), params, path_known);
  if (!r) return no_route(req, path_known);
  // A unique_lock, because the handler gets it through Call and may release it while it waits.
  std::unique_lock lock(w.mu);
  Response refusal;
  std::optional<Caller> caller = caller_of(w, req, &refusal);
  if (!caller) return refusal;
  Call call{req, w, lock, *caller, std::move(params), parse_query(req.query())};
  Response answer;
  try {
    answer = r->fn(call);
  } catch (const ApiError& e) {
    answer = error_answer(e.status, e.what());
  } catch (const nlohmann::json::exception& e) {
    answer = error_answer(400, std::string("malformed request: ") + e.what());
  }
  // A handler may come back with the lock released, and the hook needs it, so it is taken again
  // here. GET requests skip the hook even though they stamp the token's last use.
  if (req.method != "GET" && answer.status < 400 && changed) {
    if (!lock.owns_lock()) lock.lock();
    changed(w);
  }
  return answer;
}

}  // namespace kivsim
