#include "commands/live/terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <algorithm>

namespace kiv {

// ── RawTerminal ──────────────────────────────────────────────────────────

bool RawTerminal::enter(int fd) {
  if (active_ || ::isatty(fd) != 1 || ::tcgetattr(fd, &saved_) != 0) return false;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  fd_ = fd;
  active_ = true;
  return true;
}

void RawTerminal::restore() {
  if (!active_) return;
  active_ = false;
  while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
  }
}

// ── TerminalModes ────────────────────────────────────────────────────────

namespace {

// The modes worth undoing, and how each is undone. The alternate screen has
// three numbers; leaving it once is enough.
bool tracked(int mode) {
  switch (mode) {
    case 1:     // application cursor keys
    case 25:    // cursor visible (tracked when hidden)
    case 47:    // alternate screen
    case 1047:  // alternate screen
    case 1049:  // alternate screen, cursor saved
    case 1000:  // mouse: clicks
    case 1002:  // mouse: drags
    case 1003:  // mouse: all motion
    case 1005:  // mouse: UTF-8 coordinates
    case 1006:  // mouse: SGR coordinates
    case 1015:  // mouse: urxvt coordinates
    case 2004:  // bracketed paste
      return true;
    default:
      return false;
  }
}

constexpr std::size_t MAX_PARAMS = 64;

}  // namespace

void TerminalModes::apply(std::string_view params, bool on) {
  std::size_t i = 0;
  while (i <= params.size()) {
    const std::size_t semi = std::min(params.find(';', i), params.size());
    const std::string_view p = params.substr(i, semi - i);
    int mode = 0;
    bool number = !p.empty() && p.size() <= 5;
    for (char c : p) {
      if (c < '0' || c > '9') number = false;
      else mode = mode * 10 + (c - '0');
    }
    if (number && tracked(mode)) {
      // The cursor matters when hidden, every other mode when set.
      const bool left_on = mode == 25 ? !on : on;
      if (left_on) {
        on_.insert(mode);
      } else {
        on_.erase(mode);
      }
    }
    i = semi + 1;
  }
}

void TerminalModes::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Ground:
        if (c == 0x1B) state_ = State::Esc;
        break;
      case State::Esc:
        state_ = c == '[' ? State::Csi : c == 0x1B ? State::Esc : State::Ground;
        break;
      case State::Csi:
        if (c == '?') {
          params_.clear();
          state_ = State::Private;
        } else {
          state_ = c == 0x1B ? State::Esc : State::Ground;
        }
        break;
      case State::Private:
        if ((c >= '0' && c <= '9') || c == ';') {
          if (params_.size() < MAX_PARAMS) {
            params_.push_back(static_cast<char>(c));
          } else {
            state_ = State::Skip;
          }
        } else {
          if (c == 'h' || c == 'l') apply(params_, c == 'h');
          state_ = c == 0x1B ? State::Esc : State::Ground;
        }
        break;
      case State::Skip:  // an over-long sequence: ignored to its end
        if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        break;
    }
  }
}

std::string TerminalModes::reset_sequence() const {
  // Leaving the alternate screen first puts the user's own screen back, so
  // the other resets act on it.
  std::string screen, rest;
  for (const int mode : on_) {
    if (mode == 47 || mode == 1047 || mode == 1049) {
      screen += "\x1b[?" + std::to_string(mode) + "l";
    } else if (mode == 25) {
      rest += "\x1b[?25h";
    } else {
      rest += "\x1b[?" + std::to_string(mode) + "l";
    }
  }
  return screen + rest;
}

// ── StopEvent ────────────────────────────────────────────────────────────

StopEvent::StopEvent() {
  if (::pipe(fds_) != 0) throw std::runtime_error("cannot create a pipe");
  for (int fd : fds_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

StopEvent::~StopEvent() {
  for (int fd : fds_) ::close(fd);
}

void StopEvent::set() {
  if (flag_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);  // a waiter between its check and its sleep must not miss this
  }
  cv_.notify_all();
  const char x = 1;
  [[maybe_unused]] const ssize_t n = ::write(fds_[1], &x, 1);
}

bool StopEvent::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return flag_.load(); });
}

// ── SessionSignals ───────────────────────────────────────────────────────

namespace {

constexpr int SESSION_SIGNALS[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t g_received = 0;
volatile std::sig_atomic_t g_wake_fd = -1;

extern "C" void on_session_signal(int sig) {
  const int saved = errno;
  g_received = sig;
  if (g_wake_fd >= 0) {
    const char x = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wake_fd, &x, 1);
  }
  errno = saved;
}

}  // namespace

SessionSignals::SessionSignals(int wake_fd) {
  g_received = 0;
  g_wake_fd = wake_fd;
  struct sigaction sa {};
  sa.sa_handler = on_session_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // a blocked call returns EINTR instead of restarting
  for (int i = 0; i < 4; ++i) sigaction(SESSION_SIGNALS[i], &sa, &old_[i]);
}

SessionSignals::~SessionSignals() {
  for (int i = 0; i < 4; ++i) sigaction(SESSION_SIGNALS[i], &old_[i], nullptr);
  g_wake_fd = -1;
}

int SessionSignals::received() const { return g_received; }

void die_by_signal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace kiv
