#pragma once
// What an interactive session needs of the local terminal and the process:
// raw mode that is always undone, a stop event that threads and signal
// handlers can both raise, and the signals that end a session.
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kiv {

// Raw mode on a terminal for the length of a session: no echo, no line
// editing, no signal characters (Ctrl-C, Ctrl-Z and Ctrl-\ travel as bytes),
// no input or output translation, eight-bit characters, each read returning
// as soon as one byte is there. The saved settings come back on restore() or
// at destruction, whichever is first.
class RawTerminal {
 public:
  RawTerminal() = default;
  ~RawTerminal() { restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Switches `fd` to raw mode (pending input discarded); false when it is no
  // terminal, and nothing is changed.
  bool enter(int fd);
  // Puts the saved settings back once pending output has been written.
  void restore();
  bool active() const { return active_; }

 private:
  int fd_ = -1;
  termios saved_{};
  bool active_ = false;
};

// The terminal modes that a remote program may turn on and leave on when
// its session ends unexpectedly: the alternate screen, mouse reporting,
// bracketed paste, application cursor keys, a hidden cursor. It reads the
// remote side's output as it passes (a sequence may be split across
// pieces) and gives the sequence that turns off what is still on.
class TerminalModes {
 public:
  void feed(std::string_view bytes);
  // Empty when nothing is left on.
  std::string reset_sequence() const;

 private:
  void apply(std::string_view params, bool on);
  enum class State { Ground, Esc, Csi, Private, Skip } state_ = State::Ground;
  std::string params_;
  std::set<int> on_;  // DEC private modes left set (25: the cursor left hidden)
};

// The end of a session: set once by whichever thread sees it first, never
// cleared. Threads wait on it with a time limit; the main thread polls its
// file descriptor, which a signal handler can also make readable.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void set();
  bool is_set() const { return flag_; }
  // True when set within `d`.
  bool wait_for(std::chrono::milliseconds d);
  // Readable once set (or once a session signal arrived).
  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }

 private:
  std::atomic<bool> flag_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int fds_[2] = {-1, -1};
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, for as long as this lives, only record the
// signal and make `wake_fd` readable; the previous handling comes back at
// destruction. One at a time per process.
class SessionSignals {
 public:
  explicit SessionSignals(int wake_fd);
  ~SessionSignals();
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;

  // The last signal received; 0 when none.
  int received() const;

 private:
  struct sigaction old_[4];
};

// Ends the process by `sig` with its default action, as it would have ended
// without a handler.
[[noreturn]] void die_by_signal(int sig);

}  // namespace kiv
