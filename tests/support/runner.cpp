/*
 * Starts a child process with its standard streams on pipes or a pseudo-terminal, feeds its input,
 * gathers its output on a second thread and turns its end into a RunResult. The constructor forks
 * and starts collect(), which appends to out_ and err_ under mu_ and signals cv_; the waiting and
 * reading methods look at the same strings under that lock. wait() reaps the child, gives the
 * collector a short grace period, wakes it through the wake_ pipe and joins it. exited_, status_
 * and in_fd_ are used without the lock, so one thread has to drive a Process.
 */
#include "support/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/fake_platform.hpp"

#ifndef KIV_BINARY
#define KIV_BINARY ""
#endif

namespace kivtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// KIV_TEST_BINARY runs the same tests against another build of kiv (the
// sanitized one, say) without compiling them again.
std::string kiv_binary() {
  // A variable that is set but empty counts as unset.
  if (const char* other = std::getenv("KIV_TEST_BINARY"); other && *other) return other;
  return KIV_BINARY;
}

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "status " << r.status << (r.timed_out ? " (killed at its time limit)" : "")
     << "\n--- stdout ---\n"
     << r.out << "\n--- stderr ---\n"
     << r.err << "\n--------------";
  return os;
}

// Drops each "\r", not just those before "\n": "a\rb\r\n" becomes "ab\n".
std::string without_cr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

namespace {

// Reads errno itself, so it has to be called right after the failed call, before anything else can
// change it.
[[noreturn]] void sys_fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The result goes to poll, where a negative value would mean waiting without limit, so a passed
// deadline gives 0. The cap of 1 << 30 ms, about 12 days, keeps the cast to int from overflowing
// when wait() passes time_point::max().
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Setting -1 through the reference makes a second call do nothing, instead of closing a number
// that may have been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---------------------------------------------------------------- Process

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options)
    : pty_(options.pty), deadline_(Clock::now() + options.timeout) {
  // A child that has gone must not take the test process with it on a write.
  static std::once_flag no_sigpipe;
  std::call_once(no_sigpipe, [] { signal(SIGPIPE, SIG_IGN); });

  description_ = program;
  for (const auto& a : args) description_ += " " + a;

  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls (other threads may hold the allocator's locks).
  Env env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  // A later entry for the same name overwrites an earlier one, so the order of options.env
  // matters.
  for (const auto& [name, value] : options.env) {
    // clang 14 cannot capture a structured binding: the lambda takes a reference.
    auto it = std::find_if(env.begin(), env.end(), [&key = name](const auto& e) { return e.first == key; });
    if (it != env.end())
      it->second = value;
    else
      env.emplace_back(name, value);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // Pointers are taken only once env_text is complete: growing the vector could move its strings
  // and leave earlier pointers dangling. The same goes for argv below.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{fs::path(program).filename().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  static const char exec_failed[] = "kivtest: cannot execute the program, errno ";
  static const char chdir_failed[] = "kivtest: cannot enter the working folder\n";

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int master = -1, slave = -1;
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0) sys_fail("pipe2");
  if (pty_) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) sys_fail("openpty");
    // openpty takes no close-on-exec flag, unlike pipe2. A descriptor leaked into another child
    // would hold the stream open and delay its end of file.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  } else if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    sys_fail("pipe2");
  }

  pid_ = fork();
  if (pid_ < 0) sys_fail("fork");
  if (pid_ == 0) {
    // A session of its own: no controlling terminal (so /dev/tty cannot reach
    // the developer's terminal), or the pty as the controlling one.
    setsid();
    if (pty_) {
      // Works only for a session leader without a controlling terminal, hence after setsid().
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      dup2(in[0], 0);
      dup2(out[1], 1);
    }
    // dup2 leaves close-on-exec off on the copies, so 0, 1 and 2 survive execve. Standard error is
    // a pipe in both modes.
    dup2(err[1], 2);
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // Dispositions and mask as a user's shell would hand them over, whatever
    // the test runner inherited (a background job ignores SIGINT).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // execve resets handlers but keeps ignored signals ignored, so without this the child would
    // inherit the SIGPIPE setting made above.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptor 2 is already the error pipe, so the message ends up in err_ and the test sees
    // status 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      (void)!::write(2, chdir_failed, sizeof chdir_failed - 1);
      _exit(127);
    }
    // There is no PATH search, and a relative program path is resolved after the chdir above.
    // Returning at all means failure.
    execve(program.c_str(), argv.data(), envp.data());
    // The digits fill the buffer from its end: errno 13 puts '3' at index 15 and '1' at 14, and
    // the write starts at 16 - 2 = 14. errno is saved first because write can change it.
    char number[16];
    int len = 0, e = errno;
    do number[sizeof number - 1 - len++] = static_cast<char>('0' + e % 10);
    while ((e /= 10) && len < 15);
    (void)!::write(2, exec_failed, sizeof exec_failed - 1);
    (void)!::write(2, number + sizeof number - len, static_cast<std::size_t>(len));
    (void)!::write(2, "\n", 1);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
  }

  ::close(err[1]);
  // This process must give up its copies of the child's ends; an open write end here would keep
  // collect() from seeing end of file.
  err_fd_ = err[0];
  if (pty_) {
    ::close(slave);
    in_fd_ = out_fd_ = master;
  } else {
    ::close(in[0]);
    ::close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    // A full pipe then gives EAGAIN in write_stdin, which goes back to poll and its deadline
    // instead of blocking.
    set_nonblocking(in_fd_);
  }
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  // The descriptor becomes readable when the child ends. If the call fails it is -1, and reap()
  // sleeps between checks instead.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Started last, because collect() copies the descriptors as it begins.
  collector_ = std::thread([this] { collect(); });
}

Process::~Process() {
  // While the child is not reaped its pid cannot be reused, so the kill reaches no other process.
  if (!exited_) {
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
  }
  // Something the child started may still hold the streams open; without the wake byte the join
  // could then hang.
  if (collector_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    collector_.join();
  }
  if (pty_) in_fd_ = -1;  // the same descriptor as out_fd_
  // The descriptors are closed after the join, since the collector reads from them until then.
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(pidfd_);
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void Process::collect() {
  int fds[2] = {out_fd_, err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  bool open[2] = {true, true};
  bool finishing = false;
  char buf[16384];
  while (open[0] || open[1]) {
    // poll skips an entry whose descriptor is negative, which is how a finished stream drops out.
    pollfd p[3] = {{open[0] ? fds[0] : -1, POLLIN, 0},
                   {open[1] ? fds[1] : -1, POLLIN, 0},
                   {wake_[0], POLLIN, 0}};
    if (!finishing && poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake byte makes this pass the last: both streams are read until nothing is left, and
    // then EAGAIN ends them as end of file would.
    if (p[2].revents) finishing = true;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(finishing || p[i].revents)) continue;
      for (;;) {
        ssize_t n = ::read(fds[i], buf, sizeof buf);
        if (n > 0) {
          // The lock covers the append but not the read, so a waiting test can look at the text
          // between chunks.
          std::lock_guard lock(mu_);
          sinks[i]->append(buf, static_cast<std::size_t>(n));
          cv_.notify_all();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // 0: end of file; EIO: the pty's other side is closed; EAGAIN: for now.
        if (n == 0 || errno != EAGAIN || finishing) open[i] = false;
        break;
      }
    }
  }
  std::lock_guard lock(mu_);
  outputs_done_ = true;
  cv_.notify_all();
}

// Gives up silently on failure; the test learns of it from wait(). Partial writes are normal: of
// 100000 bytes, an empty pipe of 65536 takes that many, and 34464 wait until the child reads.
void Process::write_stdin(std::string_view bytes) {
  while (in_fd_ >= 0 && !bytes.empty()) {
    pollfd p{in_fd_, POLLOUT, 0};
    int r = poll(&p, 1, remaining_ms(deadline_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // the deadline: wait() reports it
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;  // the child has closed its input or gone
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::close_stdin() {
  // The character means end of file only in line mode at the start of a line; a raw program
  // receives it as a key.
  if (pty_) {
    write_stdin("\x04");
  } else {
    close_fd(in_fd_);
  }
}

void Process::send_signal(int sig) {
  // After reaping, the pid may belong to another process.
  if (!exited_) kill(pid_, sig);
}

::testing::AssertionResult Process::wait_for_raw_terminal(std::chrono::milliseconds timeout) {
  if (!pty_) return ::testing::AssertionFailure() << description_ << " has no terminal";
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    termios t{};
    // The master reports the terminal's settings as the program left them.
    if (::tcgetattr(in_fd_, &t) == 0 && (t.c_lflag & ICANON) == 0) return ::testing::AssertionSuccess();
    // The settings are looked at before the clock, so even a zero timeout checks them once.
    if (std::chrono::steady_clock::now() >= until) {
      return ::testing::AssertionFailure() << description_ << " kept its terminal in line mode\n" << out();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Process::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

::testing::AssertionResult Process::wait_for_output(std::string_view text,
                                                    std::chrono::milliseconds timeout) {
  return wait_for(&Process::out_, pty_ ? "the terminal" : "stdout", text, timeout);
}

::testing::AssertionResult Process::wait_for_stderr(std::string_view text,
                                                    std::chrono::milliseconds timeout) {
  return wait_for(&Process::err_, "stderr", text, timeout);
}

::testing::AssertionResult Process::wait_for(const std::string Process::*stream,
                                             std::string_view name, std::string_view text,
                                             std::chrono::milliseconds timeout) {
  // The lock is held to the end, so the message reads out_ and err_ directly; calling out() or
  // err() here would lock mu_ twice.
  std::unique_lock lock(mu_);
  // Searches from the start of the stream, so text that arrived before the call, or satisfied an
  // earlier one, counts too.
  auto seen = [&] { return (this->*stream).find(text) != std::string::npos; };
  cv_.wait_for(lock, timeout, [&] { return seen() || outputs_done_; });
  if (seen()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << text << "\" did not appear on " << name << " of " << description_
         << (outputs_done_ ? " before it closed its output"
                           : " within " + std::to_string(timeout.count()) + " ms")
         << "\n--- stdout ---\n"
         << out_ << "\n--- stderr ---\n"
         << err_ << "\n--------------";
}

// Gives false only when time runs out with the child still running. If waitpid fails for a reason
// other than EINTR it gives true and leaves status_ as it was.
bool Process::reap(Clock::time_point until) {
  while (!exited_) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
      exited_ = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    int left = remaining_ms(until);
    if (left == 0) return false;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, left);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
    }
  }
  return true;
}

RunResult Process::wait() {
  // The collector is joinable only until the first wait() joins it, so a repeated call returns the
  // stored result without reporting the timeout again.
  const bool first = collector_.joinable();
  if (!reap(deadline_)) {
    kill(pid_, SIGKILL);
    reap(Clock::time_point::max());
    timed_out_ = true;
  }
  if (collector_.joinable()) {
    // The child's ends of the streams close when it exits, unless something
    // it started still holds them; do not wait for that for long.
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(2), [this] { return outputs_done_; });
    }
    (void)!::write(wake_[1], "x", 1);
    collector_.join();
  }
  RunResult r{out(), err(), status_, timed_out_};
  if (first && timed_out_)
    ADD_FAILURE() << description_ << " did not end within its time limit and was killed\n" << r;
  return r;
}

// ---------------------------------------------------------------- running

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  Process p(program, args, options);
  // The collector is already reading, so a child that answers while it is still being fed does not
  // block both sides.
  p.write_stdin(options.stdin_data);
  if (!options.pty) p.close_stdin();
  return p.wait();
}

namespace {

RunOptions kiv_options(const KivHome& home, RunOptions options) {
  // Put in front, so that a HOME given by the caller comes later and wins in the constructor.
  options.env.insert(options.env.begin(), {"HOME", home.path().string()});
  if (!options.cwd) options.cwd = home.path();
  return options;
}

// Throws before any fork; a missing binary would otherwise look like a run that ended with status
// 127.
std::string checked_kiv_binary() {
  std::string bin = kiv_binary();
  if (bin.empty() || !fs::exists(bin))
    throw std::runtime_error("the kiv binary is not built: \"" + bin + "\"");
  return bin;
}

}  // namespace

RunResult run_kiv(const KivHome& home, const std::vector<std::string>& args,
                  const RunOptions& options) {
  return run_process(checked_kiv_binary(), args, kiv_options(home, options));
}

void expect_refused(const KivHome& home, const std::vector<RefusedLine>& lines) {
  for (const auto& line : lines) {
    // The checks are non-fatal, so one wrong line does not hide the results of those after it.
    const auto r = run_kiv(home, line.args);
    EXPECT_EQ(r.status, line.status) << r;
    if (!line.err.empty()) EXPECT_EQ(r.err, line.err);
    EXPECT_EQ(r.out, "");
  }
}

KivProcess::KivProcess(const KivHome& home, const std::vector<std::string>& args,
                       const RunOptions& options)
    : Process(checked_kiv_binary(), args, kiv_options(home, options)) {}

}  // namespace kivtest
