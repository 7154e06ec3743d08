#pragma once
// HTTP(S) over libcurl, pull-style: the caller opens a request, looks at the
// status, then reads the body line by line or in blocks as it arrives. The
// whole body is only held where a caller asks for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// A request body read piece by piece (a file being uploaded): `read` fills up
// to `max` bytes and gives how many, 0 at the end.
struct BodySource {
  std::function<std::size_t(char* buf, std::size_t max)> read;
  std::uint64_t size = 0;
};

// How far a transfer got: bytes sent and received so far, and the totals
// when they are known (0 otherwise; the received total is the answer's
// announced length).
struct TransferProgress {
  std::uint64_t sent = 0, send_total = 0;
  std::uint64_t received = 0, receive_total = 0;
};

struct HttpRequest {
  std::string method;  // upper case
  std::string url;     // sent exactly as built: no dot segment is resolved away
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::optional<BodySource> body_source;  // instead of `body`
  long timeout_seconds = 30;  // connecting, and each wait for data
  // The whole call, connecting to the last byte; 0 for no such limit.
  long deadline_seconds = 0;
  // An answer shown as it arrives (an event stream, a followed log): asked
  // for uncompressed, so that no proxy on the way holds bytes back to
  // compress them in larger pieces.
  bool live = false;
  // A peer on this machine (the local Chrome): never through a proxy, which
  // could not reach the user's own loopback.
  bool direct = false;
  // Told as the transfer moves, from libcurl's progress callback: often
  // while bytes flow, about once a second while they do not.
  std::function<void(const TransferProgress&)> on_progress;
};

// A failure of the transport. `sent` tells whether the request had reached
// the server (a broken or silent connection afterwards) or not (name
// resolution, refused connection, TLS failure, time-out while connecting).
// `at_proxy` tells that the proxy in between failed (could not be reached, or
// would not open the way to the server), so the reason names the proxy.
struct HttpError : std::runtime_error {
  explicit HttpError(const std::string& reason, bool sent_ = false, bool timed_out_ = false, bool at_proxy_ = false)
      : std::runtime_error(reason), sent(sent_), timed_out(timed_out_), at_proxy(at_proxy_) {}
  bool sent;
  bool timed_out;
  bool at_proxy;
};

// An answer that grew beyond what its reader allows.
struct HttpTooLarge : HttpError {
  explicit HttpTooLarge(const std::string& reason) : HttpError(reason, true) {}
};

// No single line of a streamed answer may be longer than this: a peer that
// never sends a line feed must not use up the memory.
inline constexpr std::size_t HTTP_MAX_LINE = 16u << 20;

class HttpStream {
 public:
  virtual ~HttpStream() = default;

  virtual int status() const = 0;
  virtual const std::string& reason() const = 0;  // the reason phrase, standard one when absent
  // A response header's value (name compared case-insensitively).
  virtual std::optional<std::string> header(std::string_view name) const = 0;

  // Next line without its "\n" (a "\r" stays); false at the end of the body.
  // Throws HttpError for a line longer than HTTP_MAX_LINE.
  virtual bool read_line(std::string& line) = 0;
  // The lines received and not read yet, as one view valid until the next
  // read: whole lines, each with its "\n", or the last line of the body
  // without one; false at the end of the body. A stream that holds the body
  // in a buffer of its own hands them out without copying them, and a
  // reader of many short lines pays one call per buffer, not one per line.
  // Throws HttpError for a line longer than HTTP_MAX_LINE.
  virtual bool read_lines_view(std::string_view& lines);
  // Up to max bytes appended to `buf`; 0 at the end of the body.
  virtual std::size_t read_some(std::string& buf, std::size_t max) = 0;
  // The rest of the body; HttpTooLarge when it grows beyond `limit` bytes.
  std::string read_all(std::size_t limit = static_cast<std::size_t>(-1));
  virtual void close() = 0;

  // Called each time the bytes received so far are used up and the stream is
  // about to wait for more: the moment to flush what was rendered from them.
  void on_drained(std::function<void()> hook) { drained_ = std::move(hook); }

 protected:
  void drained() {
    if (drained_) drained_();
  }

 private:
  std::function<void()> drained_;
  std::string line_;  // read_lines_view's line, for streams without a buffer
};

// Opens requests. Commands get one through their dependencies, so tests can
// answer from a script instead of a socket.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the status line and headers. Throws
  // HttpError, or Interrupted when Ctrl-C arrives inside an InterruptScope.
  virtual std::unique_ptr<HttpStream> open(const HttpRequest& req) = 0;
};

// The real client, over libcurl; TLS always verified (tls.hpp), the proxy
// chosen by proxy.hpp, answers accepted compressed in every encoding libcurl
// decodes (except live ones), and "User-Agent: kiv/{version}".
class CurlHttpClient final : public HttpClient {
 public:
  std::unique_ptr<HttpStream> open(const HttpRequest& req) override;
};

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string standard_reason(int status);

}  // namespace kiv
