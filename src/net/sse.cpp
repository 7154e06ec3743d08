#include "net/sse.hpp"

#include "util/interrupt.hpp"
#include "util/scan.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view stripped(std::string_view t) {
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

// Whether a line may be a data line. Most lines (ids, event names, the
// blank line after each event) are told apart by their first byte, which a
// reader of many lines looks at before anything else.
bool may_be_data(std::string_view line) { return !line.empty() && (line.front() == 'd' || space(line.front())); }

// The payload of a data line, its bytes as received: a view into `line`.
// White space is ASCII, never part of a multi-byte sequence, so stripping
// the raw bytes before repairing them gives the same text as the other way
// round, and lines that are not data are never copied.
std::optional<std::string_view> raw_data_of(std::string_view line) {
  if (!may_be_data(line)) return std::nullopt;
  while (space(line.front())) {
    line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
  }
  constexpr std::string_view DATA_PREFIX = "data:";
  if (!line.starts_with(DATA_PREFIX)) return std::nullopt;
  return stripped(line.substr(DATA_PREFIX.size()));
}

// The payload of a data line as a view into `line` when it is valid UTF-8
// (the usual case), or into `repaired` when it had to be mended.
std::optional<std::string_view> data_of(std::string_view line, std::string& repaired) {
  const auto raw = raw_data_of(line);
  if (!raw) return std::nullopt;
  const std::string_view data = *raw;
  if (utf8_valid(data)) return data;
  repaired = utf8_repair(data);
  return std::string_view(repaired);
}

std::string kind_name(Json v) {
  switch (v.kind()) {
    case Json::Kind::Array: return "array";
    case Json::Kind::String: return "string";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Null: return "null";
    default: return "number";
  }
}

}  // namespace

bool HttpLineSource::next_line(std::string& line) {
  if (interrupt_requested()) throw Interrupted{};
  try {
    return stream_.read_line(line);
  } catch (const HttpError& e) {
    throw StreamError(e.what());
  }
}

bool HttpLineSource::next_lines(std::string_view& lines) {
  if (interrupt_requested()) throw Interrupted{};
  try {
    return stream_.read_lines_view(lines);
  } catch (const HttpError& e) {
    throw StreamError(e.what());
  }
}

std::optional<std::string> sse_data(std::string_view line) {
  std::string repaired;
  const auto data = data_of(line, repaired);
  if (!data) return std::nullopt;
  return std::string(*data);
}

std::optional<Json> SseEventReader::next() {
  for (;;) {
    std::string_view line;
    if (!lines_.next(line)) {
      if (before_read_) before_read_();
      std::string_view received;
      if (!source_.next_lines(received)) return std::nullopt;
      lines_ = LineSplitter(received);
      continue;
    }
    // The JSON reader mends invalid UTF-8 the same way data_of would, so
    // the payload goes to it unchecked: each event's bytes are read once.
    if (!may_be_data(line)) continue;
    const auto data = raw_data_of(line);
    if (!data || !doc_.parse(*data)) continue;
    const Json event = doc_.root();
    if (!event.is_object()) throw StreamError("event data is a JSON " + kind_name(event) + ", not an object");
    return event;
  }
}

}  // namespace kiv
