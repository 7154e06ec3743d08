#include "client/prompt.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "util/interrupt.hpp"
#include "util/io.hpp"

namespace kiv {

namespace {

// One line from a file descriptor, byte by byte so nothing past the line is
// consumed. At end of input the text read so far is the line, or nothing when
// there is none. Nothing on Ctrl-C.
std::optional<std::string> read_line_fd(int fd) {
  std::string line;
  for (;;) {
    // Ctrl-C may arrive before the read starts, where it would interrupt
    // nothing: wait in short slices and look at the flag between them.
    if (interrupt_requested()) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // time-out or EINTR: look at the flag again
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (interrupt_requested()) return std::nullopt;
      continue;
    }
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> read_hidden(std::string_view prompt) {
  InterruptScope scope;
  if (!::isatty(STDIN_FILENO)) {
    // Scripts pipe the token in: one line, no prompt noise on stdout.
    return read_line_fd(STDIN_FILENO);
  }
  // Echo goes off before the prompt shows, so nothing typed at once is echoed.
  termios old {};
  const bool have_termios = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (have_termios) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  out(prompt);
  flush_out();
  auto line = read_line_fd(STDIN_FILENO);
  if (have_termios) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  return line;
}

}  // namespace kiv
