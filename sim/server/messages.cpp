// Requests as they arrived and the answers owners build: plain data, no I/O.
#include "server/platform_server.hpp"

#include <boost/beast/core/string.hpp>

namespace kivserver {

namespace beast = boost::beast;

// ---------------------------------------------------------------- Request

std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string Request::query() const {
  auto q = target.find('?');
  // Only the first "?" splits, so "/a?b?c" gives "b?c", while "/a?" and "/a" both give an empty
  // string.
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::optional<std::string> Request::header(std::string_view name) const {
  // Walks the headers in arrival order, so of a repeated name the first value is returned, as a
  // copy.
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, beast::string_view(name.data(), name.size()))) return value;
  return std::nullopt;
}

Json Request::json() const { return Json::parse(body); }

// ---------------------------------------------------------------- answers

Piece sse_data(const Json& event, std::chrono::milliseconds pause) {
  // An unindented dump() holds no raw line break, since JSON escapes those inside strings. The
  // event therefore fits on one data line, and the blank line ends it.
  return {"data: " + event.dump() + "\n\n", pause};
}

Response Response::json(const Json& body, int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

Response Response::stream(std::vector<Piece> pieces, StreamEnd end, std::string content_type) {
  Response r;
  r.headers = {{"Content-Type", std::move(content_type)}, {"Cache-Control", "no-cache"}};
  // The status keeps its default of 200, and `body` stays empty because the content travels in
  // `pieces`.
  r.streamed = true;
  r.pieces = std::move(pieces);
  r.end = end;
  return r;
}

Response Response::hung() {
  Response r;
  // Everything else keeps its default, as no answer is written.
  r.hang = true;
  return r;
}

}  // namespace kivserver
