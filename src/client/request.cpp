#include "client/request.hpp"

namespace kiv {

std::string_view base_url(const Context& ctx) {
  std::string_view base = ctx.url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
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
