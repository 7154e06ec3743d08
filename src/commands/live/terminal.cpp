#include "commands/live/terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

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

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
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
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

SessionSignals::~SessionSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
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
