#pragma once
// `kiv chat`: a line-by-line conversation with a running task session, or,
// pointed at a service agent, with the operations assistant (assistant.hpp).
#include <functional>
#include <optional>
#include <string>

#include "client/deps.hpp"
#include "net/sse.hpp"
#include "util/cli_support.hpp"
#include "util/json.hpp"

namespace kiv {

struct ChatOptions {
  std::string session;  // the session, or the service agent, to talk to
  std::optional<std::string> ns;
};

// The chat's one event stream, read between prompts. Events the agent sends
// while the user types wait in it for the next turn.
class ChatEventReader {
 public:
  explicit ChatEventReader(LineSource& source) : source_(source) {}

  // The next event object, valid until the next call. Nothing at the end of
  // the stream, on any failure of it, or on Ctrl-C; after an end or a failure
  // every later call gives nothing at once, after Ctrl-C the stream is read
  // on where it stopped. Data that is not a JSON object is skipped.
  std::optional<Json> next();

 private:
  LineSource& source_;
  std::string line_;
  JsonDoc doc_;
  bool ended_ = false;
};

// Reads until the stream's "stream.connected" event, dropping what comes
// before it; false when the stream ends, fails or is interrupted first.
bool wait_for_connected(ChatEventReader& events);

// Shows events through `emit` until one ends the agent's turn or the reader
// gives nothing.
void drain_until_idle(ChatEventReader& events, const std::function<void(std::string_view)>& emit);

void cmd_chat(const ChatOptions& o, Deps& deps);
void register_chat(Cmd& root, CommandTable& commands, const std::function<void(const ChatOptions&)>& handler);

}  // namespace kiv
