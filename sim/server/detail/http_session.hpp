#pragma once
// Inside the server: one connection's requests, read and answered in turn on
// the connection's thread, for either kind of stream (serve_plain.cpp,
// serve_tls.cpp).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>  // is_upgrade
#include <cerrno>
#include <limits>
#include <sstream>

#include "server/detail/connection.hpp"
#include "server/detail/websocket.hpp"

namespace kivserver::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;

inline std::string status_line(int status, const std::optional<std::string>& given) {
  auto known = http::int_to_status(static_cast<unsigned>(status));
  std::string reason =
      known == http::status::unknown ? std::string() : std::string(http::obsolete_reason(known));
  return "HTTP/1.1 " + std::to_string(status) + " " + given.value_or(reason) + "\r\n";
}

inline bool has_field(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (beast::iequals(h.first, beast::string_view(name.data(), name.size()))) return true;
  return false;
}

// Reads and drops whatever comes until the peer goes (or the server stops,
// which shuts the socket down under us).
template <class Stream>
void wait_until_gone(Stream& s) {
  char buf[4096];
  error_code ec;
  while (!ec) s.read_some(net::buffer(buf), ec);
}

// While an answer streams, an HTTP client sends nothing; anything readable on
// the socket (its end above all) means it has gone.
inline bool client_gone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Reads requests from the stream and writes their answers, keeping the
// connection alive while both sides want it, until a WebSocket takes it over.
template <class Stream>
class HttpSession {
 public:
  HttpSession(Stream& s, ConnectionState& conn, Host& host) : s_(s), conn_(conn), host_(host) {}

  Outcome run() {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::empty_body> head;
      head.header_limit(64 * 1024);
      // The body's limit is the owner's, checked below once it has seen the
      // head; the parser would otherwise refuse a large one on its own.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      error_code ec;
      conn_.waiting = true;
      conn_.arm(host_.idle_timeout);
      http::read_header(s_, buf, head, ec);
      conn_.disarm();
      conn_.waiting = false;
      if (ec) return Outcome::Close;

      Request req;
      req.method = std::string(head.get().method_string());
      req.target = std::string(head.get().target());
      for (const auto& field : head.get())
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      const bool upgrade = ws::is_upgrade(head.get());
      const bool keep_alive = head.get().keep_alive();

      BodyPlan plan;
      if (upgrade) plan.limit = 64 * 1024;
      if (!upgrade && host_.hooks.admit) {
        std::optional<Response> refusal;
        try {
          refusal = host_.hooks.admit(req, plan);
        } catch (const std::exception& e) {
          refusal = Response::json({{"detail", std::string("internal error: ") + e.what()}}, 500);
        }
        // The body is left unread: the connection cannot carry another request.
        if (refusal) return answer(*refusal, false) == Outcome::Reset ? Outcome::Reset : Outcome::Close;
      }
      const auto too_large = [&] {
        return answer(Response::json({{"detail", "the request body is larger than this endpoint takes (" +
                                                     std::to_string(plan.limit) + " bytes at most)"}},
                                     413),
                      false);
      };
      if (head.content_length() && *head.content_length() > plan.limit) {
        too_large();
        return Outcome::Close;
      }
      if (beast::iequals(head.get()[http::field::expect], "100-continue")) {
        conn_.arm(host_.idle_timeout);
        net::write(s_, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        conn_.disarm();
        if (ec) return Outcome::Close;
      }

      if (!plan.spool_dir.empty()) {
        http::request_parser<http::file_body> p{std::move(head)};
        std::string path = (plan.spool_dir / "body-XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
          answer(Response::json({{"detail", "cannot store the request body"}}, 507), false);
          return Outcome::Close;
        }
        ::close(fd);
        req.body_file = path;
        p.get().body().open(path.c_str(), beast::file_mode::write, ec);
        if (!ec) read_body(buf, p, plan, ec);
        p.get().body().close();
        if (ec) {
          std::error_code fs_ec;
          std::filesystem::remove(req.body_file, fs_ec);
          if (ec == http::error::body_limit) too_large();
          return Outcome::Close;
        }
        if (host_.hooks.arrived) host_.hooks.arrived(req);
        const Response res = respond(req);
        std::error_code fs_ec;
        std::filesystem::remove(req.body_file, fs_ec);
        const Outcome o = answer(res, keep_alive);
        if (o != Outcome::KeepGoing) return o;
        continue;
      }

      http::request_parser<http::string_body> p{std::move(head)};
      read_body(buf, p, plan, ec);
      if (ec) {
        if (ec == http::error::body_limit) too_large();
        return Outcome::Close;
      }
      http::request<http::string_body> msg = p.release();
      req.body = std::move(msg.body());

      if (upgrade && host_.hooks.upgrade) {
        Upgrade up;
        try {
          up = host_.hooks.upgrade(req);
        } catch (const std::exception&) {
          up = {};
        }
        if (up) {
          req.websocket = true;
          if (host_.hooks.arrived) host_.hooks.arrived(req);
          if (up.peer) return peer_session(s_, msg, std::move(req), up.peer);
          return duplex_session(s_, msg, std::move(req), up.duplex, host_);
        }
      }
      if (host_.hooks.arrived) host_.hooks.arrived(req);
      Outcome o = answer(respond(req), keep_alive);
      if (o != Outcome::KeepGoing) return o;
    }
  }

 private:
  // The owner's answer; an exception becomes a 500 answer with its detail.
  Response respond(const Request& req) {
    if (!host_.hooks.respond) return Response::json({{"detail", "no route for " + req.method + " " + req.target}}, 404);
    try {
      return host_.hooks.respond(req);
    } catch (const std::exception& e) {
      return Response::json({{"detail", std::string("internal error: ") + e.what()}}, 500);
    }
  }

  // Reads the body of the request whose head the parser holds, as `plan`
  // says, giving each read the idle time-out; the first error in `ec`.
  template <class Body>
  void read_body(beast::flat_buffer& buf, http::request_parser<Body>& p, const BodyPlan& plan, error_code& ec) {
    p.body_limit(plan.limit);
    while (!p.is_done()) {
      conn_.arm(host_.idle_timeout);
      http::read_some(s_, buf, p, ec);
      conn_.disarm();
      if (ec) return;
    }
  }

  // Writes all of `bytes` unless the client stalls for the idle time-out.
  bool write_all(std::string_view bytes) {
    error_code ec;
    conn_.arm(host_.idle_timeout);
    net::write(s_, net::buffer(bytes.data(), bytes.size()), ec);
    conn_.disarm();
    return !ec;
  }

  bool write_chunk(const std::string& bytes) {
    std::ostringstream size;
    size << std::hex << bytes.size();
    return write_all(size.str() + "\r\n" + bytes + "\r\n");
  }

  Outcome send_file(const Response& res, std::string head, bool keep_alive) {
    const int fd = ::open(res.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return answer(Response::json({{"detail", "the stored body cannot be read"}}, 500), false);
    }
    head += "Content-Length: " + std::to_string(st.st_size) + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    bool ok = write_all(head);
    std::vector<char> buf(256 * 1024);
    off_t left = st.st_size;
    while (ok && left > 0) {
      const ssize_t got = ::read(fd, buf.data(), std::min<off_t>(left, static_cast<off_t>(buf.size())));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = false;  // shorter than it said: the connection must not carry on
        break;
      }
      ok = write_all(std::string_view(buf.data(), static_cast<std::size_t>(got)));
      left -= got;
    }
    ::close(fd);
    return ok && keep_alive ? Outcome::KeepGoing : Outcome::Close;
  }

  Outcome answer(const Response& res, bool keep_alive) {
    const int fd = conn_.fd;
    if (res.hang) {
      wait_until_gone(s_);
      return Outcome::Close;
    }
    std::string out = status_line(res.status, res.reason);
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    if (!res.streamed && !res.body_file.empty()) return send_file(res, out, keep_alive);
    if (!res.streamed) {
      if (has_field(res.headers, "Content-Length"))
        keep_alive = false;  // the owner may have set a length that does not match
      else
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      if (!keep_alive) out += "Connection: close\r\n";
      out += "\r\n";
      out += res.body;
      return write_all(out) && keep_alive ? Outcome::KeepGoing : Outcome::Close;
    }
    out += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!write_all(out)) return Outcome::Close;
    for (const Piece& piece : res.pieces) {
      if (piece.pause.count() > 0 && !host_.pause(piece.pause)) return Outcome::Close;
      if (piece.bytes.empty()) continue;  // an empty chunk would end the body
      if (!write_chunk(piece.bytes)) return Outcome::Close;
    }
    if (res.source) {
      for (;;) {
        if (host_.is_stopping()) return Outcome::Close;
        std::optional<std::string> next;
        try {
          next = res.source();
        } catch (const std::exception&) {
          return Outcome::Reset;
        }
        if (!next) break;
        if (next->empty()) {
          if (client_gone(fd)) return Outcome::Close;
          continue;
        }
        if (!write_chunk(*next)) return Outcome::Close;
      }
    }
    switch (res.end) {
      case StreamEnd::Finish:
        return write_all("0\r\n\r\n") && keep_alive ? Outcome::KeepGoing : Outcome::Close;
      case StreamEnd::Reset:
        return Outcome::Reset;
      case StreamEnd::HoldOpen:
        wait_until_gone(s_);
        return Outcome::Close;
    }
    return Outcome::Close;
  }

  Stream& s_;
  ConnectionState& conn_;
  Host& host_;
};

}  // namespace kivserver::detail
