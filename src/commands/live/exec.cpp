#include "commands/live/exec.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include "client/api.hpp"
#include "client/request.hpp"
#include "client/url.hpp"
#include "commands/live/register.hpp"
#include "commands/live/terminal.hpp"
#include "net/websocket.hpp"
#include "util/json_value.hpp"
#include "util/style.hpp"
#include "util/text.hpp"

namespace kiv {

namespace {

constexpr long EXEC_TIMEOUT = 120;
constexpr auto KEEPALIVE_EVERY = std::chrono::seconds(30);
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
  return std::string("Running ") + BOLD + join(command, " ") + RESET + " in agent " + BOLD + name + RESET + "...\n";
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
  // The container's own bytes: what the user asked to see, unfiltered.
  deps.io.out(render_exec_output(str(answer.root(), "output")));
}

namespace {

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
    reader_ = std::thread(recv_loop, std::ref(deps_.io), conn_, done_);
    keepalive_ = std::thread(keepalive_loop, conn_, done_);
    writer_ = std::thread(send_loop, conn_, done_, raw_);

    pollfd p{done_->read_fd(), POLLIN, 0};
    // The stop event's pipe is written by the threads and by the signal
    // handler alike, so no wake-up can slip between the test and the wait.
    while (!done_->is_set() && signals.received() == 0) ::poll(&p, 1, -1);
    const int sig = signals.received();
    finish();
    return sig;
  }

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

  static void recv_loop(Io& io, std::shared_ptr<WsConnection> conn, std::shared_ptr<StopEvent> done) {
    try {
      while (!done->is_set()) {
        WsMessage m = _ws_recv(*conn);
        if (m.opcode == WS_CLOSE) break;
        if (m.opcode == WS_PING) {
          _ws_frame(*conn, WS_PONG, m.payload);
        } else if ((m.opcode == WS_TEXT || m.opcode == WS_BINARY) && !m.payload.empty()) {
          io.out(m.payload);
          io.flush();
        }
      }
    } catch (...) {
      // The connection ended or output is gone: the session is over, quietly.
    }
    done->set();
  }

  // Standard input is watched together with the stop event's pipe, which a
  // stop or a session signal makes readable, so this thread never sits in a
  // read nothing can cut short and the session always waits for it: a thread
  // left behind could still hold the connection and its crypto state while
  // the process ends.
  static void send_loop(std::shared_ptr<WsConnection> conn, std::shared_ptr<StopEvent> done, bool raw) {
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
    } catch (...) {
      // A failed send ends the session like the end of input.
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
    fail(deps, safe_text(e.what()));
  }
  int sig = 0;
  {
    Session session(deps, conn);
    sig = session.run();
  }
  deps.io.out("\n");
  if (sig == SIGTERM || sig == SIGHUP) {
    deps.io.flush();
    die_by_signal(sig);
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
