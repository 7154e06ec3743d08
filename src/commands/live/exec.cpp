#include "commands/live/exec.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "client/api.hpp"
#include "client/request.hpp"
#include "client/url.hpp"
#include "commands/live/register.hpp"
#include "commands/live/terminal.hpp"
#include "net/websocket.hpp"
#include "util/diagnostic.hpp"
#include "util/json_value.hpp"
#include "util/style.hpp"
#include "util/view.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

constexpr long EXEC_TIMEOUT = 120;
// Well inside the idle time-outs of common proxies and load balancers
// (30 seconds is a usual default for client and tunnel time-outs).
constexpr auto KEEPALIVE_EVERY = std::chrono::seconds(15);
constexpr std::size_t KEY_CHUNK = 256;

const std::vector<std::string> DEFAULT_SHELL = {"/bin/sh"};
const std::vector<std::string> CLAUDE_COMMAND = {"claude", "--dangerously-skip-permissions"};

bool is_option_word(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

}  // namespace

ExecSplit split_exec_words(const std::vector<std::string>& words) {
  ExecSplit s;
  std::size_t i = 0;
  const std::string* name = nullptr;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "-it") {
      s.interactive = true;
      ++i;
    } else if (w == "--") {
      ++i;
      if (i < words.size()) name = &words[i++];
      break;
    } else if (w == "-n" || w == "--namespace") {
      s.parser_words.push_back(w);
      if (i + 1 < words.size()) s.parser_words.push_back(words[i + 1]);
      i += 2;
    } else if (is_option_word(w)) {
      // -h, --namespace=x, -nx, and unknown options: the parser's to judge.
      s.parser_words.push_back(w);
      ++i;
    } else {
      name = &words[i++];
      break;
    }
  }
  if (name) {
    // After "--" the parser takes every word as a positional, as typed.
    s.parser_words.push_back("--");
    s.parser_words.push_back(*name);
    for (; i < words.size(); ++i)
      if (words[i] != "--") s.parser_words.push_back(words[i]);
  }
  return s;
}

std::string command_json(const std::vector<std::string>& command) {
  JsonValue words = JsonValue::array();
  for (const auto& w : command) words.push_back(w);
  const JsonDoc doc = to_doc(words);
  return json_display(doc.root());
}

std::string exec_ws_url(const Context& ctx, const std::string& name, const std::vector<std::string>& command,
                        const std::optional<std::string>& ns) {
  const std::string base = websocket_url(base_url(ctx));
  const ApiPath path = ApiPath("/agents")
                           .name(name)
                           .lit("/exec/ws")
                           .form("t", ctx.token)
                           .form("command", command_json(command))
                           .form("namespace", ns);
  return base + path.str();
}

std::string render_exec_running(const std::vector<std::string>& command, const std::string& name) {
  return "Running " + styled(BOLD, join(command, " ")) + " in agent " + styled(BOLD, name) + "...\n";
}

std::string render_exec_output(const std::string& output) {
  if (output.empty() || output.back() == '\n') return output;
  return output + "\n";
}

void _exec_single(Deps& deps, const std::string& name, const std::vector<std::string>& command,
                  const std::optional<std::string>& ns) {
  const std::string path = ApiPath("/agents").name(name).lit("/exec").ns(ns);
  const Context ctx = _get_context(deps, true);
  const JsonValue body = {{"command", command}};
  deps.io.out(render_exec_running(command, name));
  deps.io.flush();  // the line stays visible while the command runs
  const JsonDoc answer = api_call(deps, "POST", path, ApiArgs{.json_body = &body, .timeout = EXEC_TIMEOUT, .ctx = ctx});
  // The container's own bytes, exact when they go to a file or a pipe; a
  // terminal gets them without anything that could drive it but colour.
  const std::string output = render_exec_output(str(answer.root(), "output"));
  deps.io.out(deps.io.stdout_is_tty() ? safe_agent_output(output) : output);
}

namespace {

// Why a session ended other than by the remote side's close frame, the end
// of input or a signal: the first failure of the connection that this
// process did not cause.
class LostReason {
 public:
  void note(const WsConnection& conn, const std::exception& e) {
    if (conn.closed_locally()) return;
    std::lock_guard lock(mu_);
    if (reason_) return;
    const std::string what = e.what();
    // The peer's end of the stream without a close frame.
    reason_ = what == "WebSocket closed" ? "the platform closed the connection" : what;
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return reason_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> reason_;
};

// The threads of one session and what they share. Every way out of the
// session goes through finish(): the terminal is restored, the connection
// closed and the threads stopped before anything else is printed.
class Session {
 public:
  Session(Deps& deps, std::shared_ptr<WsConnection> conn) : deps_(deps), conn_(std::move(conn)) {}
  ~Session() { finish(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs until the session ends; gives the signal that ended it, or 0.
  int run() {
    SessionSignals signals(done_->write_fd());
    raw_ = deps_.io.stdin_is_tty() && terminal_.enter(STDIN_FILENO);
    reader_ = std::thread(recv_loop, std::ref(deps_.io), conn_, done_, lost_, std::ref(modes_));
    keepalive_ = std::thread(keepalive_loop, conn_, done_);
    writer_ = std::thread(send_loop, conn_, done_, lost_, raw_);

    pollfd p{done_->read_fd(), POLLIN, 0};
    // The stop event's pipe is written by the threads and by the signal
    // handler alike, so no wake-up can slip between the test and the wait.
    while (!done_->is_set() && signals.received() == 0) ::poll(&p, 1, -1);
    const int sig = signals.received();
    finish();
    return sig;
  }

  // After run(): why the connection was lost, if it was.
  std::optional<std::string> lost() const { return lost_->get(); }
  // After run(): what turns off the modes the remote side left on.
  std::string mode_reset() const { return modes_.reset_sequence(); }

 private:
  void finish() {
    if (finished_) return;
    finished_ = true;
    terminal_.restore();
    conn_->close();  // wakes the reader
    done_->set();    // wakes the keep-alive and the writer
    if (reader_.joinable()) reader_.join();
    if (keepalive_.joinable()) keepalive_.join();
    if (writer_.joinable()) writer_.join();
  }

  static void recv_loop(Io& io, std::shared_ptr<WsConnection> conn, std::shared_ptr<StopEvent> done,
                        std::shared_ptr<LostReason> lost, TerminalModes& modes) {
    try {
      while (!done->is_set()) {
        WsMessage m = _ws_recv(*conn);
        if (m.opcode == WS_CLOSE) break;
        if (m.opcode == WS_PING) {
          _ws_frame(*conn, WS_PONG, m.payload);
        } else if ((m.opcode == WS_TEXT || m.opcode == WS_BINARY) && !m.payload.empty()) {
          // The session hands the terminal to the remote side: its bytes go
          // as they are, and the modes they set are undone at the end.
          modes.feed(m.payload);
          io.out(m.payload);
          io.flush();
        }
      }
    } catch (const std::exception& e) {
      lost->note(*conn, e);
    } catch (...) {
      // Standard output is gone: the session is over.
    }
    done->set();
  }

  // Standard input is watched together with the stop event's pipe, which a
  // stop or a session signal makes readable, so this thread never sits in a
  // read nothing can cut short and the session always waits for it: a thread
  // left behind could still hold the connection and its crypto state while
  // the process ends.
  static void send_loop(std::shared_ptr<WsConnection> conn, std::shared_ptr<StopEvent> done,
                        std::shared_ptr<LostReason> lost, bool raw) {
    try {
      char buf[KEY_CHUNK];
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {done->read_fd(), POLLIN, 0}};
      while (!done->is_set()) {
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (p[1].revents != 0) break;
        if (p[0].revents == 0) continue;
        // A terminal's keys go as they come; other input one byte at a time.
        const ssize_t n = ::read(STDIN_FILENO, buf, raw ? sizeof buf : 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        _ws_send(*conn, std::string_view(buf, static_cast<std::size_t>(n)), WsData::Binary);
      }
    } catch (const std::exception& e) {
      lost->note(*conn, e);
    }
    done->set();
  }

  static void keepalive_loop(std::shared_ptr<WsConnection> conn, std::shared_ptr<StopEvent> done) {
    try {
      while (!done->wait_for(KEEPALIVE_EVERY)) _ws_frame(*conn, WS_PING, "");
    } catch (...) {
      // The reader or the writer notices a dead connection.
    }
  }

  Deps& deps_;
  std::shared_ptr<WsConnection> conn_;
  std::shared_ptr<StopEvent> done_ = std::make_shared<StopEvent>();
  std::shared_ptr<LostReason> lost_ = std::make_shared<LostReason>();
  TerminalModes modes_;  // the reader's while the session runs
  RawTerminal terminal_;
  bool raw_ = false;
  bool finished_ = false;
  std::thread reader_, keepalive_, writer_;
};

}  // namespace

void _exec_interactive(Deps& deps, const std::string& name, const std::vector<std::string>& command,
                       const std::optional<std::string>& ns) {
  const Context ctx = _get_context(deps, true);
  const std::string url = exec_ws_url(ctx, name, command, ns);  // carries the token: never shown
  deps.io.out(std::string("\r\n") + DIM + "Connecting to " + BOLD + name + RESET + DIM + "..." + RESET + "\r\n");
  deps.io.flush();

  std::shared_ptr<WsConnection> conn;
  try {
    conn = _ws_connect(url);
  } catch (const WsError& e) {
    fail(deps.io, safe_text(e.what()));
  }
  int sig = 0;
  std::optional<std::string> lost;
  std::string reset;
  {
    Session session(deps, conn);
    sig = session.run();
    lost = session.lost();
    reset = session.mode_reset();
  }
  // The terminal is the user's again: modes the remote side left on go, on
  // a terminal only, so piped output stays the remote side's bytes.
  if (deps.io.stdout_is_tty()) deps.io.out(reset);
  deps.io.out("\n");
  if (sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT) {
    deps.io.flush();
    die_by_signal(sig);
  }
  if (lost && sig == 0) {
    fail_with(deps.io, "Connection to agent lost: " + safe_text(*lost));
  }
}

void cmd_exec(const ExecOptions& o, Deps& deps) {
  if (o.command.empty()) {
    _exec_interactive(deps, o.name, DEFAULT_SHELL, o.ns);
  } else if (o.interactive) {
    _exec_interactive(deps, o.name, o.command, o.ns);
  } else {
    _exec_single(deps, o.name, o.command, o.ns);
  }
}

void cmd_claude(const ClaudeOptions& o, Deps& deps) { _exec_interactive(deps, o.name, CLAUDE_COMMAND, o.ns); }

}  // namespace kiv
