// `kiv relay`: lets an agent drive the user's own Chrome. One WebSocket to
// the agent's relay carries JSON messages; the bridge answers Chrome's HTTP
// discovery requests on the relay's behalf and multiplexes any number of
// DevTools WebSocket connections over it, tagged by session id. When the
// relay drops, the bridge waits for the agent to come back.
//
// Threads: the main thread waits on the relay connection and reconnects; per
// relay connection a reader and a keep-alive thread; one thread per
// forwarded HTTP request; one per DevTools session, which opens the Chrome
// connection and then reads from it. Everything the background threads
// touch is held by shared pointers, so a thread still finishing after the
// command returned never reaches freed memory, and the printer stops taking
// lines once the command has cleaned up.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __APPLE__
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "client/api.hpp"
#include "client/url.hpp"
#include "commands/live/register.hpp"
#include "commands/live/relay_messages.hpp"
#include "commands/live/relay_registry.hpp"
#include "commands/live/terminal.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "util/exit.hpp"
#include "util/utf8.hpp"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds MAIN_POLL{500};
constexpr long FORWARDED_HTTP_TIMEOUT = 10;  // seconds
constexpr long BROWSER_LOOKUP_TIMEOUT = 5;   // seconds
// Chrome's discovery answers are small; a larger one is not passed on whole.
constexpr std::size_t CHROME_ANSWER_LIMIT = 64u << 20;
// A local Chrome answers its DevTools upgrade at once; a port that accepts
// and stays silent must not hold the session's thread and socket for long.
constexpr milliseconds CHROME_OPEN_LIMIT{10000};
// How long clean-up waits for threads still finishing a request. It outlasts
// the longest request they make: they use the command's HTTP client, which
// is gone once the command has returned.
constexpr milliseconds WORKERS_GRACE{(std::max(FORWARDED_HTTP_TIMEOUT, BROWSER_LOOKUP_TIMEOUT) + 1) * 1000};

// Lines from every thread, one whole line per write and shown at once. Once
// closed (the command has cleaned up), lines are dropped.
class Printer {
 public:
  explicit Printer(Io& io) : io_(&io) {}
  void print(const std::string& text) {
    std::lock_guard lock(mu_);
    if (!io_) return;
    try {
      io_->out(text);
      io_->flush();
    } catch (...) {
      io_ = nullptr;  // the output is gone: the bridge goes on without it
    }
  }
  void close() {
    std::lock_guard lock(mu_);
    io_ = nullptr;
  }

 private:
  std::mutex mu_;
  Io* io_;
};

using Registry = DevtoolsRegistry<WsConnection>;

// What all threads of the command share.
struct Bridge {
  Bridge(Io& io, HttpClient& http_, int port_) : printer(io), http(&http_), port(port_) {}

  Printer printer;
  HttpClient* http;
  const int port;
  Registry registry;

  // Background threads that may still be running.
  std::mutex workers_mu;
  std::condition_variable workers_cv;
  int workers = 0;
  std::atomic<bool> stopped{false};  // clean-up is done: no new outside request
};

// One relay connection and its end.
struct RelayLink {
  explicit RelayLink(std::shared_ptr<WsConnection> c) : conn(std::move(c)) {}
  std::shared_ptr<WsConnection> conn;
  StopEvent done;
};

using BridgePtr = std::shared_ptr<Bridge>;
using LinkPtr = std::shared_ptr<RelayLink>;

// Starts a background thread that the command does not wait for, counted so
// that clean-up can give it a moment to finish.
template <class Fn>
void spawn(const BridgePtr& bridge, Fn fn) {
  {
    std::lock_guard lock(bridge->workers_mu);
    ++bridge->workers;
  }
  std::thread([bridge, fn = std::move(fn)]() mutable {
    try {
      auto work = std::move(fn);  // what it holds goes before the count drops
      work();
    } catch (...) {
      // Every failure is handled inside; nothing may end the process here.
    }
    // Clean-up may end the process as soon as the count drops: the thread's
    // crypto state goes first, not at the thread's own end.
    _ws_thread_done();
    std::lock_guard lock(bridge->workers_mu);
    --bridge->workers;
    bridge->workers_cv.notify_all();
  }).detach();
}

// One JSON message to the relay, under the connection's write lock.
void relay_send(RelayLink& link, const std::string& message) { _ws_send(*link.conn, message, WsData::Text); }

void relay_send_quietly(RelayLink& link, const std::string& message) {
  try {
    relay_send(link, message);
  } catch (...) {
    // The relay's own reader notices a dead connection.
  }
}

// GET a path of Chrome's HTTP endpoint; its answer as JSON, or the error
// body describing why there is none.
JsonValue chrome_get_json(Bridge& bridge, const std::string& path, long timeout) {
  try {
    HttpRequest req;
    req.method = "GET";
    req.url = chrome_http_base(bridge.port) + path;
    req.timeout_seconds = timeout;
    req.direct = true;
    const std::unique_ptr<HttpStream> answer = bridge.http->open(req);
    if (answer->status() < 200 || answer->status() >= 300) {
      const std::string status = std::to_string(answer->status()) + " " + answer->reason();
      answer->close();
      return relay_http_error("Chrome answered HTTP " + status);
    }
    const std::string text = answer->read_all(CHROME_ANSWER_LIMIT);
    answer->close();
    std::optional<JsonValue> value = parse_value(text);
    if (!value) return relay_http_error("Chrome's answer is not JSON");
    return std::move(*value);
  } catch (const std::exception& e) {
    return relay_http_error(e.what());
  }
}

void _do_http(const BridgePtr& bridge, const LinkPtr& link, const RelayMessage& request) {
  JsonValue body;
  if (const auto refusal = devtools_path_refusal(request.path, bridge->port)) {
    body = relay_http_error("refused path " + utf8_repair(request.path) + ": " + *refusal);
  } else if (bridge->stopped) {
    return;
  } else {
    body = chrome_get_json(*bridge, request.path, FORWARDED_HTTP_TIMEOUT);
  }
  if (request.req_id) relay_send_quietly(*link, relay_http_response(*request.req_id, body));
}

void chrome_reader(const BridgePtr& bridge, const LinkPtr& link, const std::string& id,
                   const std::shared_ptr<WsConnection>& chrome) {
  std::optional<std::string> reason;
  try {
    while (!link->done.is_set()) {
      WsMessage m = _ws_recv(*chrome);
      if (m.opcode == WS_CLOSE) {
        if (!m.payload.empty()) reason = "Chrome sent close frame (payload: " + escape_close_payload(m.payload) + ")";
        break;
      }
      if (m.opcode == WS_PING) {
        _ws_frame(*chrome, WS_PONG, m.payload);
      } else if ((m.opcode == WS_TEXT || m.opcode == WS_BINARY) && !m.payload.empty()) {
        if (!utf8_valid(m.payload)) throw WsError("a message from Chrome is not valid UTF-8");
        // A dead relay is its reader's to notice; the session ends with it.
        relay_send_quietly(*link, relay_cdp_message(id, m.payload));
      }
    }
  } catch (const std::exception& e) {
    if (!chrome->closed_locally()) reason = std::string("Chrome socket error: ") + e.what();
  }
  if (reason) bridge->printer.print(render_session_ended(id, *reason));
  bridge->registry.forget(id, chrome);
  chrome->close();
  relay_send_quietly(*link, relay_cdp_close(id));
}

std::shared_ptr<WsConnection> connect_chrome(const Bridge& bridge, const std::string& path) {
  return _ws_connect(chrome_ws_url(bridge.port, path), WsConnectOptions{.open_limit = CHROME_OPEN_LIMIT, .direct = true});
}

void open_chrome_ws(const BridgePtr& bridge, const LinkPtr& link, const std::string& id, std::string ws_path) {
  std::shared_ptr<WsConnection> chrome;
  std::string first_error;
  if (const auto refusal = devtools_path_refusal(ws_path, bridge->port)) {
    first_error = "refused: " + *refusal;
  } else {
    try {
      chrome = connect_chrome(*bridge, ws_path);
    } catch (const std::exception& e) {
      first_error = e.what();
    }
  }
  if (!chrome && ws_path.find("/devtools/browser/") != std::string::npos && !bridge->stopped) {
    // The browser-wide target changes with every Chrome start: ask Chrome
    // for the current one.
    const JsonValue version = chrome_get_json(*bridge, "/json/version", BROWSER_LOOKUP_TIMEOUT);
    const JsonDoc doc = to_doc(version);
    const std::string current = browser_target_path(doc.root(), bridge->port);
    if (!current.empty() && current != ws_path && !devtools_path_refusal(current, bridge->port)) {
      try {
        chrome = connect_chrome(*bridge, current);
        ws_path = current;
      } catch (const std::exception&) {
        // The first failure is the one reported.
      }
    }
  }
  if (!chrome) {
    bridge->printer.print(render_open_failed(ws_path, first_error));
    bridge->registry.drop_pending(id);
    relay_send_quietly(*link, relay_cdp_close(id));
    return;
  }
  if (!bridge->registry.is_pending(id)) {
    chrome->close();  // closed by the relay while it was opening
    return;
  }
  bridge->printer.print(render_session_opened(id, ws_path));

  // What arrived while the connection was opening goes first, in order;
  // the session only counts as open once nothing is left, so nothing
  // written later can overtake it.
  std::vector<std::string> batch;
  for (;;) {
    const Registry::Take took = bridge->registry.take(id, chrome, batch);
    if (took == Registry::Take::Opened) break;
    if (took == Registry::Take::Gone) {
      chrome->close();
      relay_send_quietly(*link, relay_cdp_close(id));
      return;
    }
    try {
      for (const std::string& data : batch) _ws_send(*chrome, data, WsData::Text);
    } catch (const std::exception&) {
      if (!bridge->registry.open_now(id, chrome)) {
        chrome->close();
        relay_send_quietly(*link, relay_cdp_close(id));
        return;
      }
      break;
    }
  }
  chrome_reader(bridge, link, id, chrome);
}

// A session the bridge will not hold: said on a line, and closed on the
// relay so the agent knows.
void refuse_session(Bridge& bridge, RelayLink& link, const std::string& id, const std::string& reason) {
  bridge.printer.print(render_session_ended(id, reason));
  relay_send_quietly(link, relay_cdp_close(id));
}

// The relay's message, acted on. Throws for a message that cannot be.
void handle_relay_message(const BridgePtr& bridge, const LinkPtr& link, const std::string& text) {
  RelayMessage m = parse_relay_message(text);
  if (m.error) throw std::runtime_error(*m.error);
  if (m.type == "http_request") {
    spawn(bridge, [bridge, link, m = std::move(m)] { _do_http(bridge, link, m); });
  } else if (m.type == "cdp_open") {
    if (!bridge->registry.begin_open(m.session_id)) {
      refuse_session(*bridge, *link, m.session_id,
                     "refused: " + std::to_string(bridge->registry.limits().sessions) +
                         " DevTools sessions are open already");
      return;
    }
    spawn(bridge, [bridge, link, id = m.session_id, path = m.ws_path] { open_chrome_ws(bridge, link, id, path); });
  } else if (m.type == "cdp_message") {
    std::shared_ptr<WsConnection> chrome;
    const Registry::Route route = bridge->registry.route(m.session_id, m.data, chrome);
    if (route == Registry::Route::Open) {
      try {
        _ws_send(*chrome, m.data, WsData::Text);
      } catch (const std::exception&) {
        // The session's reader finds the connection broken and reports it.
      }
    } else if (route == Registry::Route::Overflow) {
      refuse_session(*bridge, *link, m.session_id,
                     "refused: more than " + std::to_string(bridge->registry.limits().pending_bytes >> 20) +
                         " MiB of messages while Chrome was opening");
    }
  } else if (m.type == "cdp_close") {
    if (const std::shared_ptr<WsConnection> chrome = bridge->registry.remove(m.session_id)) chrome->close();
    bridge->printer.print(render_session_closed(m.session_id));
  } else if (m.type == "ping") {
    relay_send(*link, relay_pong());
  }
}

void relay_recv_loop(const BridgePtr& bridge, const LinkPtr& link) {
  try {
    while (!link->done.is_set()) {
      WsMessage m = _ws_recv(*link->conn);
      if (m.opcode == WS_CLOSE) break;
      if (m.opcode == WS_PING) {
        _ws_frame(*link->conn, WS_PONG, m.payload);
      } else if ((m.opcode == WS_TEXT || m.opcode == WS_BINARY) && !m.payload.empty()) {
        handle_relay_message(bridge, link, m.payload);
      }
    }
  } catch (const std::exception& e) {
    if (!link->done.is_set()) bridge->printer.print(render_relay_disconnected(e.what()));
  }
  link->done.set();
}

void keepalive_loop(const LinkPtr& link, milliseconds every) {
  try {
    while (!link->done.wait_for(every)) _ws_frame(*link->conn, WS_PING, "");
  } catch (const std::exception&) {
    // The reader notices a dead connection.
  }
}

// Keeps the computer awake while the bridge runs (macOS only); nothing
// elsewhere. Stopped on every way out.
class Caffeinate {
 public:
  Caffeinate() {
#ifdef __APPLE__
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "caffeinate";
    char arg1[] = "-s";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawnp(&pid_, "caffeinate", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
#endif
  }
  ~Caffeinate() { stop(); }
  Caffeinate(const Caffeinate&) = delete;
  Caffeinate& operator=(const Caffeinate&) = delete;

  void stop() {
#ifdef __APPLE__
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
#endif
  }

 private:
#ifdef __APPLE__
  pid_t pid_ = -1;
#endif
};

// How a relay connection's life ended.
struct SessionEnd {
  bool quit = false;  // a signal: the user (or the system) ends the command
  int signal = 0;
};

SessionEnd _run_session(const BridgePtr& bridge, const LinkPtr& link, const SessionSignals& signals, int wake_fd,
                        milliseconds keepalive) {
  std::thread reader(relay_recv_loop, bridge, link);
  std::thread pinger(keepalive_loop, link, keepalive);
  SessionEnd end;
  pollfd p[2] = {{link->done.read_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    if (const int sig = signals.received()) {
      end = {true, sig};
      link->done.set();
      break;
    }
    if (link->done.is_set()) break;
    ::poll(p, 2, static_cast<int>(MAIN_POLL.count()));
  }
  link->conn->close();
  reader.join();
  pinger.join();
  return end;
}

// Every way out of the command goes through here: Chrome connections
// closed, caffeinate stopped, the registry emptied, the printer closed.
class Cleanup {
 public:
  Cleanup(BridgePtr bridge, Caffeinate& caffeinate) : bridge_(std::move(bridge)), caffeinate_(caffeinate) {}
  ~Cleanup() { run(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  void run() {
    if (done_) return;
    done_ = true;
    bridge_->stopped = true;
    bridge_->registry.close_all();
    caffeinate_.stop();
    bridge_->printer.close();
    // Readers woken by the closes end at once; a forwarded request may take
    // until its time-out.
    std::unique_lock lock(bridge_->workers_mu);
    bridge_->workers_cv.wait_for(lock, WORKERS_GRACE, [this] { return bridge_->workers == 0; });
  }

 private:
  BridgePtr bridge_;
  Caffeinate& caffeinate_;
  bool done_ = false;
};

// A relay connection opened on a thread of its own, so that a signal ends
// the wait at once: the opening handshake has no time limit of its own, and
// a relay that accepts the connection but never answers must not make the
// command deaf to Ctrl-C. Nothing when a signal came first; the abandoned
// attempt finishes on its own and its connection goes with it.
struct ConnectAttempt {
  StopEvent finished;
  std::shared_ptr<WsConnection> conn;
  std::string error;
};

LinkPtr connect_relay(const std::string& url, const SessionSignals& signals, int wake_fd) {
  auto attempt = std::make_shared<ConnectAttempt>();
  std::thread([attempt, url] {
    try {
      attempt->conn = _ws_connect(url);
    } catch (const std::exception& e) {
      attempt->error = e.what();
    }
    _ws_thread_done();
    attempt->finished.set();
  }).detach();
  pollfd p[2] = {{attempt->finished.read_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (!attempt->finished.is_set()) {
    if (signals.received()) return nullptr;
    ::poll(p, 2, static_cast<int>(MAIN_POLL.count()));
  }
  if (!attempt->conn) throw WsError(attempt->error);
  return std::make_shared<RelayLink>(attempt->conn);
}

long long whole_seconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
  return std::max<long long>(left, 0);
}

}  // namespace

void cmd_relay(const RelayOptions& o, Deps& deps) {
  if (o.chrome_port < 1 || o.chrome_port > 65535) throw UsageError("--chrome-port must be a port number from 1 to 65535");
  const Context ctx = _get_context(deps, true);
  const JsonDoc agent = api_call(deps, "GET", ApiPath("/agents").name(o.name), ApiArgs{.ctx = ctx});
  const std::string public_url = str(agent.root(), "url");
  if (public_url.empty()) {
    deps.io.out(render_relay_no_url(o.name));
    throw ExitRequest{1};
  }
  if (const auto refusal = relay_downgrade_refusal(ctx.url, public_url)) {
    deps.io.out(render_relay_error(*refusal));
    throw ExitRequest{1};
  }
  std::string token = o.token;
  if (token == "-") {
    // Kept off the command line, where every local user can read it.
    const std::optional<std::string> entered = deps.io.read_line("Relay token: ", true);
    token = entered ? *entered : "";
    if (!token.empty() && token.back() == '\r') token.pop_back();
    if (token.empty()) {
      deps.io.out(render_relay_error("no relay token was given on standard input"));
      throw ExitRequest{1};
    }
  }
  const std::string relay_url = relay_ws_url(public_url, token);  // carries the token: never shown

  StopEvent wake;  // made readable by the signal handler
  SessionSignals signals(wake.write_fd());
  Caffeinate caffeinate;
  auto bridge = std::make_shared<Bridge>(deps.io, deps.http, o.chrome_port);
  Cleanup cleanup(bridge, caffeinate);
  bridge->printer.print(render_relay_banner(o.chrome_port, o.name, public_url));
  int interrupted_by = 0;

  LinkPtr link;
  try {
    link = connect_relay(relay_url, signals, wake.read_fd());
  } catch (const std::exception& e) {
    cleanup.run();
    deps.io.out(render_relay_error(e.what()));
    throw ExitRequest{1};
  }
  if (!link) {
    cleanup.run();
    deps.io.flush();
    die_by_signal(signals.received());
  }
  bridge->printer.print(render_relay_connected(false));

  for (;;) {
    const SessionEnd end = _run_session(bridge, link, signals, wake.read_fd(), o.timing.keepalive);
    if (end.quit) {
      bridge->printer.print(render_relay_quit());
      if (end.signal != SIGINT) interrupted_by = end.signal;
      break;
    }
    bridge->registry.close_all();
    link.reset();

    const Clock::time_point deadline = Clock::now() + o.timing.reconnect_timeout;
    int attempt = 0;
    while (!link && Clock::now() < deadline && !interrupted_by) {
      ++attempt;
      bridge->printer.print(render_relay_waiting(attempt, whole_seconds_left(deadline)));
      try {
        link = connect_relay(relay_url, signals, wake.read_fd());
      } catch (const std::exception&) {
        // Not back yet: wait and try again.
      }
      if (const int sig = signals.received()) {
        interrupted_by = sig;
        break;
      }
      if (link) break;
      const Clock::time_point next = std::min(deadline, Clock::now() + o.timing.reconnect_interval);
      pollfd p{wake.read_fd(), POLLIN, 0};
      while (Clock::now() < next && !signals.received()) {
        const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now());
        ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 1, MAIN_POLL.count())));
      }
      if (const int sig = signals.received()) interrupted_by = sig;
    }
    if (interrupted_by) break;
    if (!link) {
      bridge->printer.print(render_relay_gave_up());
      break;
    }
    bridge->printer.print(render_relay_connected(true));
  }

  cleanup.run();
  if (interrupted_by) {
    deps.io.flush();
    die_by_signal(interrupted_by);
  }
}

}  // namespace kiv
