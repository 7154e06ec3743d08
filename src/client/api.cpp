/*
 * Sends platform requests and gives back an open stream, a parsed document or list elements one by
 * one; a failure becomes a printed message and a thrown ExitRequest, or ApiStatus for the status a
 * caller asked to handle. The api_ functions call send, which picks the context and builds the
 * request, then open_checked, which lets only a 2xx answer through. api_call and api_call_list
 * read to the end and close the stream before the final JSON check; api_stream leaves that to its
 * caller.
 */
#include "client/api.hpp"

#include "client/request.hpp"
#include "util/diagnostic.hpp"
#include "util/json_split.hpp"
#include "util/json_value.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

[[noreturn]] void unreachable(Deps& deps, const Context& ctx, const HttpError& e) {
  failure_line(deps.io, "Cannot reach Kiv server at " + safe_text(ctx.url) + ": " + safe_text(e.what()));
  // Logging in again cannot mend a proxy that is down.
  if (!e.at_proxy) {
    deps.io.errln("  Run " + styled(BOLD, "kiv login <url>") + " to configure.");
  }
  throw ExitRequest{1};
}

// A request that reached the server but got no whole answer.
std::string broken(const Context& ctx, const HttpError& e) {
  if (e.timed_out) return "no answer from " + ctx.url + " (" + e.what() + ")";
  return "connection to " + ctx.url + " broken: " + e.what();
}

std::unique_ptr<HttpStream> send(Deps& deps, std::string_view method, std::string_view path, const ApiArgs& args,
                                 Context& ctx) {
  // A given context with neither address nor token counts as not given; having no active one then
  // ends the command here. ctx belongs to the caller, so it can still name the server when a later
  // read fails.
  ctx = (args.ctx && !args.ctx->empty()) ? *args.ctx : _get_context(deps, true);
  HttpRequest req = authed_request(ctx, method, path, args.timeout);
  req.deadline_seconds = args.deadline;
  req.live = args.live;
  req.on_progress = args.progress;
  if (args.raw_body) {
    req.body = *args.raw_body;
    req.headers.emplace_back("Content-Type: application/yaml");
  } else {
    if (args.json_body) req.body = json_body(*args.json_body);
    req.headers.emplace_back("Content-Type: application/json");
  }
  return open_checked(
      deps, req,
      [&](const OpenFailure& f) {
        // Tested first: once the request was sent the server was reached, so advice to log in
        // would mislead. With no error at all, the answer had a bad status and detail describes
        // it.
        if (f.error && f.error->sent) fail(deps.io, broken(ctx, *f.error));
        if (f.error) unreachable(deps, ctx, *f.error);
        fail(deps.io, f.detail);
      },
      API_MAX_ANSWER, args.quiet_status);
}

}  // namespace

std::unique_ptr<HttpStream> open_checked(Deps& deps, const HttpRequest& req,
                                         const std::function<void(const OpenFailure&)>& failed,
                                         std::size_t error_body_max, int quiet_status) {
  std::unique_ptr<HttpStream> s;
  try {
    s = deps.http.open(req);
  } catch (const HttpError& e) {
    // e lives only in this handler, so failed must not keep the pointer.
    failed(OpenFailure{.error = &e});
    throw ExitRequest{1};
  }
  const int status = s->status();
  if (status >= 200 && status < 300) return s;
  if (quiet_status != 0 && status == quiet_status) throw ApiStatus{status};
  std::string body;
  try {
    body = s->read_all(error_body_max);
  } catch (const HttpError&) {
    // The status alone still tells the user what happened.
  }
  failed(OpenFailure{.status = status, .detail = error_detail(status, s->reason(), body)});
  throw ExitRequest{1};
}

std::string error_detail(int status, std::string_view reason, std::string_view body) {
  JsonDoc doc;
  // A null detail is not taken as text here; the loop below looks for the key itself and so tells
  // null from absent. With status 404 and reason Not Found, {"error": 1} gives "HTTP Error 404:
  // Not Found".
  if (doc.parse(body) && doc.root().is_object() && !doc.root()["detail"].is_null()) {
    return safe_block(text_of(doc.root()["detail"]));
  }
  if (doc.ok() && doc.root().is_object()) {
    // {"detail": null} reads as the platform's own words: None.
    for (const auto& m : doc.root().items())
      if (m.key == "detail") return "None";
  }
  return "HTTP Error " + std::to_string(status) + ": " + safe_text(reason);
}

namespace {

[[noreturn]] void bad_answer(Deps& deps, std::string_view method, std::string_view path, const std::string& why) {
  fail(deps.io, "the platform's answer to " + upper(method) + " " + safe_text(path) + " is " + why);
}

}  // namespace

JsonDoc api_call(Deps& deps, std::string_view method, std::string_view path, const ApiArgs& args) {
  Context ctx;
  auto s = send(deps, method, path, args, ctx);
  std::string body;
  try {
    body = s->read_all(API_MAX_ANSWER);
  } catch (const HttpTooLarge& e) {
    bad_answer(deps, method, path, e.what());
  } catch (const HttpError& e) {
    fail(deps.io, broken(ctx, e));
  }
  s->close();
  JsonDoc doc;
  if (!doc.parse(std::move(body))) bad_answer(deps, method, path, doc.error());
  return doc;
}

void api_call_list(Deps& deps, std::string_view method, std::string_view path,
                   const std::function<void(Json)>& element, const ApiArgs& args) {
  Context ctx;
  auto s = send(deps, method, path, args, ctx);
  // Elements reach the caller while the body is still arriving, so some may have been handled
  // before a size, transport or syntax failure ends the command.
  JsonListReader reader(element);
  constexpr std::size_t piece = 1 << 16;
  std::size_t total = 0;
  try {
    for (;;) {
      const std::size_t n = s->read_some(reader.buffer(piece), piece);
      if (n == 0) break;
      total += n;
      // The limit counts the bytes of all pieces together: a body of exactly 256 << 20 = 268435456
      // bytes passes, and one more fails.
      if (total > API_MAX_ANSWER) throw HttpTooLarge("larger than " + std::to_string(API_MAX_ANSWER >> 20) + " MiB");
      reader.scan();
    }
  } catch (const HttpTooLarge& e) {
    bad_answer(deps, method, path, e.what());
  } catch (const HttpError& e) {
    fail(deps.io, broken(ctx, e));
  }
  s->close();
  if (!reader.finish()) bad_answer(deps, method, path, reader.error());
}

std::unique_ptr<HttpStream> api_stream(Deps& deps, std::string_view method, std::string_view path,
                                       const ApiArgs& args) {
  Context ctx;
  // Only opening failures are worded here; errors from later reads reach the caller as thrown.
  return send(deps, method, path, args, ctx);
}

}  // namespace kiv
