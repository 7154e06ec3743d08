// The sessions of HTTPS connections: the TLS handshake, then Beast's parsers
// over the TLS stream.
#include <boost/asio/ssl/stream.hpp>

#include "server/detail/connection.hpp"
#include "server/detail/http_session.hpp"

namespace kivserver::detail {

Outcome serve_tls(tcp::socket& socket, ssl::context& tls, ConnectionState& conn, Host& host) {
  using TlsStream = ssl::stream<tcp::socket&>;
  TlsStream stream(socket, tls);
  // The handshake counts as waiting for a request: an idle connection may
  // make room for a new one, and the idle time-out applies.
  conn.waiting = true;
  conn.arm(host.idle_timeout);
  error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  conn.disarm();
  if (ec) return Outcome::Close;
  return HttpSession<TlsStream>(stream, conn, host).run();
}

}  // namespace kivserver::detail
