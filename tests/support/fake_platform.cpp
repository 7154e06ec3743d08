/*
 * Answers a test's HTTP and WebSocket requests from routes the test registers, and logs each
 * request as it arrives. The public methods mostly wrap a fixed answer in a handler and store it;
 * the server's hooks then look handlers up, on threads of their own, so routes, flags and log
 * share one mutex. Mistakes become test failures: a request with no route is reported at once, a
 * route that was never requested when the platform is destroyed, unless the test allowed it
 * beforehand.
 */
#include "support/fake_platform.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "support/tls_material.hpp"

namespace kivtest {

// The routes, the request log and the strictness live here; reading requests
// and writing answers is the server core's.
struct FakePlatform::Impl {
  using Handler = std::function<Response(const Request&)>;
  using WsHandler = std::function<void(WsPeer&)>;

  Tls tls;

  // Guards the routes, both flags and the log. It is not recursive, so handlers are run only after
  // it has been released.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // the log grew
  struct Route {
    Handler fn;
    bool used = false;
  };
  // The key is the method and the target; the target may include a query or be a bare path, and
  // respond() tries them in that order.
  std::map<std::pair<std::string, std::string>, Route> routes;
  bool unused_allowed = false;
  bool unrouted_allowed = false;
  std::map<std::string, WsHandler> ws_routes;
  std::vector<Request> log;

  std::unique_ptr<kivserver::Server> server;  // last: it goes first

  explicit Impl(Tls t) : tls(t) {
    kivserver::ServerOptions options;
    if (tls != Tls::None) {
      const TlsMaterial& m = tls_material();
      // Selects the certificate to present; whatever is neither Trusted nor Untrusted gets the one
      // for the wrong host.
      const ServerCert& c = tls == Tls::Trusted     ? m.trusted
                            : tls == Tls::Untrusted ? m.untrusted
                                                    : m.wrong_host;
      options.tls = kivserver::TlsIdentity{c.cert_pem, c.key_pem};
    }
    kivserver::ServerHooks hooks;
    // With no WebSocket route on the path, up.peer stays empty. The handler is captured by copy,
    // so it remains valid if the route is replaced meanwhile.
    hooks.upgrade = [this](const Request& req) {
      kivserver::Upgrade up;
      WsHandler fn = ws_route(req.path());
      if (fn) up.peer = [fn](WsPeer& peer) { run_websocket(fn, peer); };
      return up;
    };
    hooks.arrived = [this](const Request& req) { record(req); };
    hooks.respond = [this](const Request& req) { return respond(req); };
    server = std::make_unique<kivserver::Server>(std::move(options), std::move(hooks));
  }

  // The lock is released before stop(), since a hook still running may need the mutex to finish.
  ~Impl() {
    {
      std::lock_guard lock(mu);
      // A route nobody asked for is a test that checks less than it seems to.
      if (!unused_allowed) {
        for (const auto& [key, route] : routes)
          if (!route.used) ADD_FAILURE() << "fake platform: route " << key.first << " " << key.second << " was never requested";
      }
    }
    server->stop();
  }

  void record(const Request& req) {
    {
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    cv.notify_all();
  }

  WsHandler ws_route(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = ws_routes.find(path);
    return it == ws_routes.end() ? WsHandler() : it->second;
  }

  // An exception becomes a test failure here instead of travelling on into the server's code.
  static void run_websocket(const WsHandler& fn, WsPeer& peer) {
    try {
      fn(peer);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake platform: the WebSocket handler of " << peer.request().target
                    << " threw: " << e.what();
    }
  }

  // The exact target comes first, then the path alone: GET /files/report/content?version=2 prefers
  // a route with that query and otherwise takes one for /files/report/content. The handler is
  // copied out under the lock and called without it, so it may itself use the platform, for
  // example requests(), without a deadlock.
  Response respond(const Request& req) {
    Handler fn;
    {
      std::lock_guard lock(mu);
      auto it = routes.find({req.method, req.target});
      if (it == routes.end()) it = routes.find({req.method, req.path()});
      if (it != routes.end()) {
        fn = it->second.fn;
        it->second.used = true;
      }
      if (!fn && !unrouted_allowed) {
        ADD_FAILURE() << "fake platform: unrouted request " << req.method << " " << req.target;
      }
    }
    if (!fn) {
      // The client gets its 404 even when unrouted requests are allowed; the flag only silences
      // the test failure.
      return Response::json({{"detail", "no route for " + req.method + " " + req.target}}, 404);
    }
    try {
      return fn(req);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fake platform: the handler of " << req.method << " " << req.target
                    << " threw: " << e.what();
      return Response::json({{"detail", std::string("handler threw: ") + e.what()}}, 500);
    }
  }

  // Adding a route under an existing key replaces it and resets its used mark, so the new one has
  // to be requested in its turn.
  void add(const std::string& method, const std::string& target, Handler fn) {
    std::lock_guard lock(mu);
    routes[{method, target}] = Route{std::move(fn), false};
  }
};

// ---------------------------------------------------------------- FakePlatform

FakePlatform::FakePlatform(bool tls) : FakePlatform(tls ? Tls::Trusted : Tls::None) {}

FakePlatform::FakePlatform(Tls tls) : impl_(std::make_unique<Impl>(tls)) {}

// Defined here because Impl must be a complete type where the unique_ptr deletes it.
FakePlatform::~FakePlatform() = default;

// Over TLS the URL carries a host name, which the client compares with the certificate.
std::string FakePlatform::url() const {
  if (impl_->tls == Tls::None) return "http://127.0.0.1:" + std::to_string(port());
  return "https://localhost:" + std::to_string(port());
}

unsigned short FakePlatform::port() const { return impl_->server->port(); }

std::string FakePlatform::ca_file() { return tls_material().ca_file; }

void FakePlatform::json(const std::string& method, const std::string& target, const Json& body,
                        int status) {
  Response r = Response::json(body, status);
  impl_->add(method, target, [r](const Request&) { return r; });
}

// Without a detail the body is an empty object, which lets a test see how an error with no
// explanation is shown.
void FakePlatform::error(const std::string& method, const std::string& target, int status,
                         std::optional<Json> detail) {
  json(method, target, detail ? Json{{"detail", *detail}} : Json::object(), status);
}

void FakePlatform::error_text(const std::string& method, const std::string& target, int status,
                              std::string body, std::string content_type) {
  Response r = Response::text(status, std::move(body), std::move(content_type));
  impl_->add(method, target, [r](const Request&) { return r; });
}

// Headers are taken as given, so a test may announce a Content-Length that differs from the bytes.
void FakePlatform::raw(const std::string& method, const std::string& target, int status,
                       Headers headers, std::string bytes) {
  Response r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(bytes);
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::handler(const std::string& method, const std::string& target,
                           std::function<Response(const Request&)> fn) {
  impl_->add(method, target, std::move(fn));
}

void FakePlatform::stream(const std::string& method, const std::string& target,
                          std::vector<Piece> pieces, StreamEnd end, std::string content_type) {
  Response r = Response::stream(std::move(pieces), end, std::move(content_type));
  impl_->add(method, target, [r](const Request&) { return r; });
}

void FakePlatform::sse(const std::string& target, std::vector<Piece> pieces, StreamEnd end) {
  stream("GET", target, std::move(pieces), end);
}

void FakePlatform::hang(const std::string& method, const std::string& target) {
  impl_->add(method, target, [](const Request&) { return Response::hung(); });
}

// Matched by path alone, without method or query, and not covered by the check for unused routes.
void FakePlatform::websocket(const std::string& path, std::function<void(WsPeer&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->ws_routes[path] = std::move(fn);
}

void FakePlatform::allow_unused_routes() {
  std::lock_guard lock(impl_->mu);
  impl_->unused_allowed = true;
}

void FakePlatform::allow_unrouted() {
  std::lock_guard lock(impl_->mu);
  impl_->unrouted_allowed = true;
}

// Returns a copy, which the caller can read while further requests are being logged.
std::vector<Request> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Request> FakePlatform::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log)
    if (r.path() == path) out.push_back(r);
  return out;
}

// Empties only the log; routes and their used marks stay, and wait_for_request() counts from zero
// again.
void FakePlatform::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

::testing::AssertionResult FakePlatform::wait_for_request(std::string_view path, std::size_t count,
                                                          std::chrono::milliseconds timeout) const {
  // Reads the log without locking, so it may be called only while mu is held, as it is in the
  // wait's predicate and in the failure text.
  auto arrived = [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->log)
      if (r.path() == path) ++n;
    return n;
  };
  std::unique_lock lock(impl_->mu);
  // The predicate is tested before any waiting, so requests that came in earlier count and may end
  // the wait at once.
  if (impl_->cv.wait_for(lock, timeout, [&] { return arrived() >= count; }))
    return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << count << " request(s) to " << path << " expected within " << timeout.count() << " ms, "
          << arrived() << " arrived; the log:";
  for (const auto& r : impl_->log) failure << "\n  " << r.method << " " << r.target;
  return failure;
}

}  // namespace kivtest
