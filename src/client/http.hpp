#pragma once
// HTTP(S) over libcurl, pull-style: the caller opens a request, looks at the
// status, then reads the body line by line or in blocks as it arrives. The
// whole body is only held where a caller asks for it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

struct HttpRequest {
  std::string method;  // upper case
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  long timeout_seconds = 30;  // connecting, and each wait for data
};

// A failure of the transport. `sent` tells whether the request had reached
// the server (a broken or silent connection afterwards) or not (name
// resolution, refused connection, TLS failure, time-out while connecting).
struct HttpError {
  std::string reason;
  bool sent = false;
  bool timed_out = false;
};

class HttpStream {
 public:
  // Sends the request and waits for the status line and headers.
  // Throws HttpError, or Interrupted when Ctrl-C arrives inside an InterruptScope.
  static std::unique_ptr<HttpStream> open(const HttpRequest& req);
  virtual ~HttpStream() = default;

  virtual int status() const = 0;
  virtual const std::string& reason() const = 0;  // the reason phrase, standard one when absent

  // Next line without its "\n" (a "\r" stays); false at the end of the body.
  virtual bool read_line(std::string& line) = 0;
  // Up to max bytes appended to `buf`; 0 at the end of the body.
  virtual std::size_t read_some(std::string& buf, std::size_t max) = 0;
  // The rest of the body.
  std::string read_all();
  virtual void close() = 0;
};

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string standard_reason(int status);

}  // namespace kiv
