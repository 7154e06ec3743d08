#include "util/io.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/interrupt.hpp"
#include "util/line_edit.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

// The Io whose status line is on the screen: one at a time, since there is
// one standard error.
Io* status_owner = nullptr;

}  // namespace

Io::~Io() {
  if (status_owner == this) status_owner = nullptr;
}

void clear_shown_status_line() {
  if (status_owner != nullptr) status_owner->clear_status_line();
}

void Io::out(std::string_view text) {
  if (buf_.size() + text.size() < FLUSH_AT) {
    buf_.append(text);
    return;
  }
  // A large answer goes out as it stands, without a copy in the buffer.
  flush();
  clear_status_line();
  write_out(text);
}

void Io::outln(std::string_view text) {
  buf_.append(text);
  buf_.push_back('\n');
  if (buf_.size() >= FLUSH_AT) flush();
}

void Io::err(std::string_view text) {
  flush();
  clear_status_line();
  write_err(text);
}

void Io::errln(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  err(line);
}

void Io::flush() {
  if (buf_.empty()) return;
  clear_status_line();
  std::string pending;
  pending.swap(buf_);  // a failing sink must not see the same bytes again
  write_out(pending);
  // The buffer keeps its memory, unless one long piece grew it: a stream
  // that flushes often would otherwise grow a fresh one, copy by copy,
  // after every write.
  pending.clear();
  if (buf_.empty() && pending.capacity() <= 2 * FLUSH_AT) buf_.swap(pending);
}

// "\r" and erase-line: the cursor back at the start of an empty line.
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

void Io::status_line(std::string_view text) {
  flush();
  std::string line(ERASE_LINE);
  line.append(text);
  write_err(line);
  status_shown_ = true;
  status_owner = this;
}

void Io::clear_status_line() {
  if (!status_shown_) return;
  status_shown_ = false;
  if (status_owner == this) status_owner = nullptr;
  write_err(ERASE_LINE);
}

std::string Io::read_all() {
  std::string text;
  while (auto line = read_line({}, false)) text.append(*line).push_back('\n');
  return text;
}

// ---------------------------------------------------------------- StdIo

namespace {

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line from a file descriptor, byte by byte so nothing past the line is
// consumed. Ctrl-C may arrive before the read starts, where it would
// interrupt nothing: wait in short slices and look at the flag between them.
std::optional<std::string> read_line_fd(int fd) {
  std::string line;
  for (;;) {
    if (interrupt_requested()) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // time-out or EINTR: look at the flag again
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Echo is off while the guard lives, and back as it was on every way out.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd), saved_(::tcgetattr(fd, &old_) == 0) {
    if (!saved_) return;
    termios quiet = old_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (saved_) ::tcsetattr(fd_, TCSAFLUSH, &old_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios old_{};
  bool saved_;
};

}  // namespace

StdIo::StdIo()
    : in_tty_(::isatty(STDIN_FILENO) == 1),
      out_tty_(::isatty(STDOUT_FILENO) == 1),
      err_tty_(::isatty(STDERR_FILENO) == 1) {}

std::size_t StdIo::stderr_columns() const {
  winsize ws{};
  if (!err_tty_ || ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

std::size_t StdIo::stdout_columns() const {
  struct winsize size {};
  if (!out_tty_ || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

StdIo::~StdIo() {
  try {
    flush();
  } catch (...) {
    // Already reported; a destructor has nowhere to send it.
  }
}

void StdIo::write_out(std::string_view bytes) {
  if (out_failed_) return;
  int error = 0;
  if (write_all(STDOUT_FILENO, bytes, error)) return;
  out_failed_ = true;
  if (error == EPIPE) throw ExitRequest{1};  // the reader has gone: nothing to tell anyone
  fail(*this, std::string("cannot write output: ") + std::strerror(error));
}

void StdIo::write_err(std::string_view bytes) {
  int error = 0;
  write_all(STDERR_FILENO, bytes, error);  // nowhere left to report a failure of stderr
}

std::optional<std::string> StdIo::read_line(std::string_view prompt, bool hidden) {
  InterruptScope scope;
  if (!hidden) {
    out(prompt);
    flush();
    return read_line_fd(STDIN_FILENO);
  }
  if (!in_tty_) return read_line_fd(STDIN_FILENO);
  // Echo goes off before the prompt shows, so nothing typed at once is echoed.
  EchoOff guard(STDIN_FILENO);
  out(prompt);
  flush();
  return read_line_fd(STDIN_FILENO);
}

std::optional<std::string> StdIo::read_edited_line(std::string_view prompt) {
  // Editing draws on the terminal: both ends must be one. Piped input, or
  // output going to a file, is read as any other line.
  if (!in_tty_ || !out_tty_) return read_line(prompt, false);
  if (!editor_tried_) {
    editor_tried_ = true;
    editor_ = LineEditor::open();
  }
  if (!editor_) return read_line(prompt, false);
  InterruptScope scope;
  flush();
  return editor_->read(prompt);
}

std::string StdIo::read_all() {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------- StringIo

std::string StringIo::read_all() {
  std::string rest = input_.substr(std::min(pos_, input_.size()));
  pos_ = input_.size();
  return rest;
}

std::optional<std::string> StringIo::read_line(std::string_view prompt, bool hidden) {
  if (!hidden || tty_) out(prompt);
  if (pos_ >= input_.size()) return std::nullopt;
  std::size_t nl = input_.find('\n', pos_);
  std::string line = input_.substr(pos_, nl == std::string::npos ? std::string::npos : nl - pos_);
  pos_ = nl == std::string::npos ? input_.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

const std::string& StringIo::out_text() {
  flush();
  return out_;
}

void StringIo::write_out(std::string_view bytes) {
  out_.append(bytes);
  ++writes_;
}

}  // namespace kiv
