#pragma once
// The one place an authenticated request is put together: the context's
// address with its trailing "/" removed, the path as the URL builder made it,
// and the bearer token. api_call and every stream build on it.
#include <string_view>

#include "client/config.hpp"
#include "net/http.hpp"

namespace kiv {

HttpRequest authed_request(const Context& ctx, std::string_view method, std::string_view path, long timeout_seconds);

// The context's address without trailing "/".
std::string_view base_url(const Context& ctx);

// An http(s) address as the WebSocket address of the same place ("https://"
// becomes "wss://", "http://" "ws://"; any other text is kept).
std::string websocket_url(std::string_view http_url);

}  // namespace kiv
