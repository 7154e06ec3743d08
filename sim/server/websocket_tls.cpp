// WebSocket sessions over TLS.
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>  // before the sessions: how a TLS WebSocket closes

#include "server/detail/websocket_sessions.hpp"

namespace kivserver::detail {

using TlsStream = ssl::stream<tcp::socket&>;

template Outcome peer_session<TlsStream>(TlsStream&, const http::request<http::string_body>&, Request,
                                         const std::function<void(WsPeer&)>&);
template Outcome duplex_session<TlsStream>(TlsStream&, const http::request<http::string_body>&, Request,
                                           const std::function<WsDuplex(std::shared_ptr<WsChannel>)>&, Host&);

}  // namespace kivserver::detail
