#include "commands/maintenance/module.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/text.hpp"

extern char** environ;

namespace kiv {

namespace {

// The transformer answers with one document per call; anything beyond this
// is a runaway program, not an answer.
constexpr std::size_t MAX_ANSWER = 256u << 20;
// Of its standard error only the end is shown.
constexpr std::size_t MAX_DIAGNOSTICS = 64u << 10;

[[noreturn]] void sys_error(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) sys_error("cannot run the migration module");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// The input goes through an unlinked temporary file rather than a pipe: the
// child reads it at its own pace and no write of ours can block on it or
// meet a reader that has gone.
std::unique_ptr<FILE, int (*)(FILE*)> input_file(std::string_view input) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::tmpfile(), &std::fclose);
  if (!f) sys_error("cannot make a temporary file for the migration module");
  if (std::fwrite(input.data(), 1, input.size(), f.get()) != input.size() || std::fflush(f.get()) != 0 ||
      std::fseek(f.get(), 0, SEEK_SET) != 0) {
    sys_error("cannot write the migration module's input");
  }
  ::fcntl(fileno(f.get()), F_SETFD, FD_CLOEXEC);
  return f;
}

// The last non-empty line of what the child wrote on standard error.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t nl = text.find_last_of('\n');
  return safe_text(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace

std::string migration_module_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return MIGRATION_MODULE_NAME;  // not absolute: never found
  const std::string self(buf, static_cast<std::size_t>(n));
  return self.substr(0, self.find_last_of('/') + 1) + MIGRATION_MODULE_NAME;
}

bool migration_module_present(const std::string& path) {
  // Only the folder of the running program counts, never a relative path
  // that the working folder would decide.
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ProcessModule::run(const std::string& op, std::string_view input) {
  const auto in = input_file(input);
  Pipe out, err;

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fileno(in.get()), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Its three standard streams and nothing else of ours: no connection to
  // the platform is handed down.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  std::string program = path_, operation = op;
  char* argv[] = {program.data(), operation.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path_.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  out.write.reset();
  err.write.reset();
  if (rc != 0) {
    throw std::runtime_error("could not load migration module at " + safe_text(path_) + ": " + std::strerror(rc));
  }

  std::string answer, diagnostics;
  bool too_much = false;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  int open = 2;
  char buf[1 << 16];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 0) {
        if (answer.size() + static_cast<std::size_t>(n) > MAX_ANSWER) {
          too_much = true;
          ::kill(pid, SIGKILL);
          fds[0].fd = fds[1].fd = -1;
          open = 0;
          break;
        }
        answer.append(buf, static_cast<std::size_t>(n));
      } else {
        diagnostics.append(buf, static_cast<std::size_t>(n));
        if (diagnostics.size() > MAX_DIAGNOSTICS) diagnostics.erase(0, diagnostics.size() - MAX_DIAGNOSTICS);
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) sys_error("cannot wait for the migration module");
  }

  const std::string who = "migration module " + op;
  if (too_much) throw std::runtime_error(who + " answered more than " + std::to_string(MAX_ANSWER >> 20) + " MB");
  if (WIFSIGNALED(status)) throw std::runtime_error(who + " was killed by signal " + std::to_string(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    const std::string said = last_line(diagnostics);
    throw std::runtime_error(who + " failed with exit status " + std::to_string(WEXITSTATUS(status)) +
                             (said.empty() ? "" : ": " + said));
  }
  return answer;
}

}  // namespace kiv
