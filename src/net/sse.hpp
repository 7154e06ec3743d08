#pragma once
// Reading a session's Server-Sent Events stream. Every data line carries one
// whole JSON event; the other SSE fields (event names, ids, retry delays,
// comments) mean nothing to the client. The reader works on an abstract line
// source so that the HTTP answer, and tests, can feed it.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "util/json.hpp"
#include "util/scan.hpp"

namespace kiv {

// An event stream that broke off, stalled, or carried something that is not an
// event. `reason` is a short description for the user.
struct StreamError : std::runtime_error {
  explicit StreamError(const std::string& reason) : std::runtime_error(reason) {}
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its "\n" (a "\r" may stay); false at the end of the body.
  // Throws StreamError when the stream fails, Interrupted on Ctrl-C.
  virtual bool next_line(std::string& line) = 0;
  // The lines that have arrived and were not handed out yet, as one view
  // valid until the next call: whole lines, each with its "\n", or the last
  // line of the body without one; false at the end of the body. A source
  // that holds its lines in a buffer of its own hands them out without
  // copying them.
  virtual bool next_lines(std::string_view& lines) {
    if (!next_line(held_)) return false;
    held_.push_back('\n');
    lines = held_;
    return true;
  }

 private:
  std::string held_;
};

// The lines of an open HTTP answer. Transport failures (reset, idle time-out)
// come out as StreamError; Ctrl-C is noticed at every read too (a read
// hands out at most what one wait brought), so a fast stream that never
// waits for the network still stops promptly.
class HttpLineSource final : public LineSource {
 public:
  explicit HttpLineSource(HttpStream& stream) : stream_(stream) {}
  bool next_line(std::string& line) override;
  bool next_lines(std::string_view& lines) override;

 private:
  HttpStream& stream_;
};

// The payload of one SSE line: for a line that begins with "data:" (after
// stripping white space), the rest of it, stripped, with invalid UTF-8 replaced
// by U+FFFD; nothing for any other line.
std::optional<std::string> sse_data(std::string_view line);

// Session events, one per data line, in the order received.
class SseEventReader {
 public:
  explicit SseEventReader(LineSource& source) : source_(source) {}

  // The next event object, valid until the next call; nothing at the end of
  // the body. Data that is not JSON is skipped; data that is JSON but not an
  // object throws StreamError, as do the source's own failures. Interrupted
  // passes through.
  std::optional<Json> next();

  // Called before the reader asks its source for more lines (which may wait
  // for the network): the moment to write what was made of the events at
  // hand, in one piece.
  void before_read(std::function<void()> hook) { before_read_ = std::move(hook); }

 private:
  LineSource& source_;
  std::function<void()> before_read_;
  LineSplitter lines_;      // lines received and not read yet
  JsonDoc doc_;             // one document, parsed again for every event
};

}  // namespace kiv
