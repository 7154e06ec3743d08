#include "client/api.hpp"

#include <cctype>

#include "util/io.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

std::string upper(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

std::string trim_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

[[noreturn]] void unreachable(const Context& ctx, const std::string& reason) {
  errln(std::string(RED) + "Cannot reach Kiv server at " + ctx.url + ": " + reason + RESET);
  errln(std::string("  Run ") + BOLD + "kiv login <url> --token <token>" + RESET + " to configure.");
  throw ExitRequest{1};
}

// A request that reached the server but got no whole answer.
std::string broken(const Context& ctx, const HttpError& e) {
  if (e.timed_out) return "no answer from " + ctx.url + " (" + e.reason + ")";
  return "connection to " + ctx.url + " broken: " + e.reason;
}

// The detail of an error answer: the platform's `detail` when it sent one,
// else the client's own description naming the status.
std::string error_detail(HttpStream& s) {
  std::string body;
  try {
    body = s.read_all();
  } catch (const HttpError&) {
    // The status alone still tells the user what happened.
  }
  const Json j = parse_json(body);
  if (j.is_object() && j.contains("detail")) return text_of(j["detail"], "None");
  return "HTTP Error " + std::to_string(s.status()) + ": " + s.reason();
}

std::unique_ptr<HttpStream> send(std::string_view method, std::string_view path, const ApiArgs& args,
                                 Context& ctx) {
  ctx = (args.ctx && !args.ctx->empty()) ? *args.ctx : _get_context(true);
  HttpRequest req;
  req.method = upper(method);
  req.url = trim_slashes(ctx.url) + std::string(path);
  req.timeout_seconds = args.timeout;
  req.headers.push_back("Authorization: Bearer " + ctx.token);
  if (args.raw_body) {
    req.body = *args.raw_body;
    req.headers.emplace_back("Content-Type: application/yaml");
  } else {
    if (args.json_body) req.body = json_body(*args.json_body);
    req.headers.emplace_back("Content-Type: application/json");
  }
  std::unique_ptr<HttpStream> s;
  try {
    s = HttpStream::open(req);
  } catch (const HttpError& e) {
    if (e.sent) fail(broken(ctx, e));
    unreachable(ctx, e.reason);
  }
  if (s->status() < 200 || s->status() >= 300) fail(error_detail(*s));
  return s;
}

}  // namespace

void fail(std::string_view message) {
  errln(std::string(RED) + "Error: " + std::string(message) + RESET);
  throw ExitRequest{1};
}

Json api_call(std::string_view method, std::string_view path, const ApiArgs& args) {
  Context ctx;
  auto s = send(method, path, args, ctx);
  std::string body;
  try {
    body = s->read_all();
  } catch (const HttpError& e) {
    fail(broken(ctx, e));
  }
  Json j = parse_json(body);
  if (j.is_discarded()) {
    fail("the platform's answer to " + upper(method) + " " + std::string(path) + " is not JSON");
  }
  return j;
}

std::unique_ptr<HttpStream> api_stream(std::string_view method, std::string_view path,
                                       const ApiArgs& args) {
  Context ctx;
  return send(method, path, args, ctx);
}

}  // namespace kiv
