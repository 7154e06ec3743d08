/*
 * Puts together the request line, address and headers for one call from a context and an already
 * built path, and derives the WebSocket form of an address by swapping its scheme.
 */
#include "client/request.hpp"

namespace kiv {

std::string_view base_url(const Context& ctx) {
  // The result views the characters of ctx.url and holds no copy, so it is valid only as long as
  // they are.
  std::string_view base = ctx.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

std::string websocket_url(std::string_view http_url) {
  if (http_url.starts_with("https://")) return "wss://" + std::string(http_url.substr(8));
  if (http_url.starts_with("http://")) return "ws://" + std::string(http_url.substr(7));
  return std::string(http_url);
}

HttpRequest authed_request(const Context& ctx, std::string_view method, std::string_view path, long timeout_seconds) {
  HttpRequest req;
  req.method = method;
  for (char& c : req.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  req.url = std::string(base_url(ctx)) + std::string(path);
  req.headers.push_back("Authorization: Bearer " + ctx.token);
  req.timeout_seconds = timeout_seconds;
  return req;
}

}  // namespace kiv
