#pragma once
// The live view of a session: its event stream rendered as terminal text as
// the events arrive. `kiv run` hands over to it after creating a session, and
// so do the commands that create an agent or a session.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/deps.hpp"
#include "net/sse.hpp"
#include "util/json.hpp"

namespace kiv {

// How much of a tool call's arguments and of a tool's result a line shows, in
// code points.
inline constexpr std::size_t TOOL_INPUT_CUT = 80;
inline constexpr std::size_t TOOL_RESULT_CUT = 200;

// The lines printed between creating a session and following it: the
// session and its Agent, the task when one was given, and the stream's
// heading. `kiv run` and `kiv create agent|session` print the same.
std::string render_session_header(const std::string& session, const std::string& agent,
                                  const std::optional<std::string>& task);

// One SessionEvent as terminal text, appended to `out` (events that show
// nothing append nothing). Everything the agent wrote passes the
// terminal-safe filter (message text keeps its line breaks and tabs).
// Returns whether the session has stopped working: the stream ends there.
bool render_session_event(Json event, std::string& out);

// How a followed stream ended: the session finished (an idle or error
// event), the user pressed Ctrl-C, or the stream ended or failed before the
// session finished, for `reason`.
struct StreamOutcome {
  enum class End { Finished, Stopped, Cut };
  End end = End::Finished;
  std::string reason;
};

// The failure of a stream cut short, for the "Error: " line on standard
// error: "the session's event stream ended before the session finished: ...".
std::string render_stream_cut(std::string_view reason);
std::string render_stopped();  // line break, "Stopped."

// Renders the events of `source` until the session stops working, the body
// ends, the stream fails or the user presses Ctrl-C, writing through `emit`
// (also "Stopped." after Ctrl-C): the text of the events that arrived
// together, in one piece, before each read. When the stream is cut short
// after text that did not end its line, a line break closes it, so that the
// failure the caller reports starts on a line of its own. Nothing is thrown.
StreamOutcome follow_session_events(LineSource& source, const std::function<void(std::string_view)>& emit);

// Opens the event stream of session `name` with the active context and
// renders it on standard output until the session finishes or the user
// presses Ctrl-C. What has been rendered is flushed whenever the bytes
// received so far are used up. A stream that cannot be opened, gets an error
// status, fails, or ends before the session finished is a failure: one red
// line on standard error and ExitRequest{1}; so is no active context.
void _session_stream(Deps& deps, const std::string& name, const std::optional<std::string>& ns);

}  // namespace kiv
