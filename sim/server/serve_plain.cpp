// The sessions of plain HTTP connections: Beast's parsers over a bare socket.
#include "server/detail/connection.hpp"
#include "server/detail/http_session.hpp"

namespace kivserver::detail {

Outcome serve_plain(tcp::socket& socket, ConnectionState& conn, Host& host) {
  return HttpSession<tcp::socket>(socket, conn, host).run();
}

}  // namespace kivserver::detail
