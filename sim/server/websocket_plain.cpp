// WebSocket sessions over a bare socket.
#include "server/detail/websocket_sessions.hpp"

namespace kivserver::detail {

// Explicit instantiation: the session code for tcp::socket is emitted in this translation unit, so
// the parameter types must match the template's declaration exactly.
template Outcome peer_session<tcp::socket>(tcp::socket&, const http::request<http::string_body>&, Request,
                                           const std::function<void(WsPeer&)>&);
template Outcome duplex_session<tcp::socket>(tcp::socket&, const http::request<http::string_body>&, Request,
                                             const std::function<WsDuplex(std::shared_ptr<WsChannel>)>&, Host&);

}  // namespace kivserver::detail
