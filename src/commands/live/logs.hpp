#pragma once
// `kiv logs`: an agent's or a session's container log, followed as it is
// written or printed once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// GET /agents/{name}/logs?tail={tail}&follow={true|false}[&namespace={ns}]
std::string logs_path(const std::string& name, const std::string& tail, bool follow,
                      const std::optional<std::string>& ns);

// "Streaming logs for {name} (ctrl+c to stop)..." and an empty line.
std::string render_logs_banner(const std::string& name);

// The answer of a log that is not followed: its `logs` text and a line
// break, or "(no logs)".
std::string render_logs_once(Json answer);

// Copies a followed log line by line: each complete line goes out with its
// own line ending as soon as its line feed has arrived, invalid UTF-8
// replaced; the container's bytes are otherwise untouched. A line that grows
// beyond LOG_MAX_PENDING without a line feed goes out in pieces, cut only
// between characters, so the body is never held whole.
class LogLines {
 public:
  static constexpr std::size_t LOG_MAX_PENDING = 1 << 20;

  explicit LogLines(std::function<void(std::string_view)> emit) : emit_(std::move(emit)) {}
  void feed(std::string_view bytes);
  // The end of the body: a last line without its line feed goes out as it is.
  void finish();

 private:
  void put(std::string_view text);

  std::function<void(std::string_view)> emit_;
  std::string pending_;
  std::string repaired_;
};

}  // namespace kiv
