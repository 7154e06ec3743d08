#pragma once
// Inside the server: the two kinds of WebSocket session an upgrade request
// may be served with (see Upgrade). Beast's WebSocket code is heavy, so the
// HTTP sessions see only these declarations; websocket_plain.cpp and
// websocket_tls.cpp instantiate them, one kind of stream each.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>

#include "server/detail/connection.hpp"

namespace kivserver::detail {

namespace http = boost::beast::http;

// Serves a WebSocket on the connection's thread: the owner's function gets
// the peer and the connection ends when it returns.
template <class Stream>
Outcome peer_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                     const std::function<void(WsPeer&)>& fn);

// Serves a full-duplex WebSocket from the server's I/O thread; the
// connection's thread only waits for it to end.
template <class Stream>
Outcome duplex_session(Stream& s, const http::request<http::string_body>& upgrade, Request req,
                       const std::function<WsDuplex(std::shared_ptr<WsChannel>)>& fn, Host& host);

}  // namespace kivserver::detail
