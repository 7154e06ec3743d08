/*
 * Gives each agent a folder that serves as its root file system and runs commands in it as child
 * processes. The parent makes the folder on first use and gathers paths, id maps, arguments and
 * environment before fork, so the child has no strings to build. The child then enters the root,
 * through new user and mount namespaces plus chroot where these work or else by a plain chdir, and
 * execs. The constructor tests the namespaces once with a throw-away root, and later commands and
 * environments follow that result. One mutex guards the making and removing of folders; running
 * commands do not hold it.
 */
#include "state/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace kivsim {

namespace fs = std::filesystem;

namespace {

// Claude Code is not on this machine; agents get a small stand-in that
// answers from the folder it runs in, once (-p) or at a prompt.
constexpr const char* CLAUDE_STAND_IN = R"SH(#!/bin/sh
# Claude Code stand-in of the Kiv simulator: it reads the workspace and
# answers, once with -p PROMPT, or at a prompt until "exit" or end of input.
prompt=""
while [ $# -gt 0 ]; do
  case "$1" in
    -p|--print) shift; prompt="${1:-}" ;;
    --dangerously-skip-permissions|--verbose) ;;
    *) prompt="${prompt:+$prompt }$1" ;;
  esac
  [ $# -gt 0 ] && shift
done
answer() {
  files=$(ls -1 2>/dev/null | head -n 5 | tr '\n' ' ')
  printf 'Claude (simulated): you asked "%s".\n' "$1"
  printf 'I am in %s; it holds: %s\n' "$(pwd)" "${files:-nothing yet}"
  printf 'Nothing was changed. This is the Kiv simulator'"'"'s stand-in for Claude Code.\n'
}
if [ -n "$prompt" ]; then answer "$prompt"; exit 0; fi
printf 'Claude Code (simulated) in %s\nType a request, or "exit" to leave.\n' "$(pwd)"
while printf '> ' && IFS= read -r line; do
  case "$line" in
    exit|quit|/exit|/quit) break ;;
    "") continue ;;
  esac
  answer "$line"
done
printf '\nbye\n'
)SH";

constexpr const char* WORKSPACE_README =
    "This is the agent's workspace in the Kiv simulator.\n"
    "Commands run by `kiv exec` start here; `kiv cp` copies to and from it.\n";

// A host folder to bind into the root; `locked` matters just for read-only entries, since the
// others are not remounted.
struct Bind {
  std::string rel;  // under the root, and "/" + rel on the host
  bool read_only;
  unsigned long locked;  // the host mount's flags a read-only remount must keep
};

// Translates the statvfs flags of the mount holding `path` into mount(2) flags. Inside a user
// namespace the kernel refuses a remount that drops flags such as nosuid or nodev, so a /usr
// mounted nodev must be remounted with MS_NODEV. If statvfs fails, the result is 0 and no flag is
// carried over.
unsigned long locked_flags(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  unsigned long f = 0;
  if (st.f_flag & ST_NOSUID) f |= MS_NOSUID;
  if (st.f_flag & ST_NODEV) f |= MS_NODEV;
  if (st.f_flag & ST_NOEXEC) f |= MS_NOEXEC;
  if (st.f_flag & ST_NOATIME) f |= MS_NOATIME;
  if (st.f_flag & ST_NODIRATIME) f |= MS_NODIRATIME;
  if (st.f_flag & ST_RELATIME) f |= MS_RELATIME;
  return f;
}

// What of the host is bound into every root; top-level links of a merged
// /usr (bin -> usr/bin) are copied as links.
struct HostLayout {
  std::vector<Bind> binds;
  std::vector<std::pair<std::string, std::string>> links;  // name, target

  HostLayout() {
    for (const char* d : {"usr", "etc", "bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
      const std::string host = std::string("/") + d;
      std::error_code ec;
      // symlink_status does not follow links, which keeps the two cases apart: /bin -> usr/bin
      // becomes a link with the target "usr/bin", a real /bin directory becomes a bind. Names the
      // host lacks are skipped.
      const auto st = fs::symlink_status(host, ec);
      if (ec || !fs::exists(st)) continue;
      if (fs::is_symlink(st)) {
        links.emplace_back(d, fs::read_symlink(host, ec).string());
      } else if (fs::is_directory(st)) {
        binds.push_back({d, true, locked_flags(host)});
      }
    }
    binds.push_back({"dev", false, 0});
    binds.push_back({"proc", false, 0});
  }
};

// Built on the first call and shared from then on. root() and prepare() both read it in the
// parent, so a child finds its entries already copied into Prepared.
const HostLayout& host_layout() {
  static const HostLayout layout;
  return layout;
}

// Keeps descriptors 0 to 2 and closes the rest, so a command does not inherit the simulator's open
// files. The loop takes over, up to 4095, where close_range is absent or fails.
void close_inherited() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  for (int fd = 3; fd < 4096; ++fd) ::close(fd);
}

// Plain write calls, because stdio's locks or buffers may be in any state in a child forked from a
// threaded process.
void say(const char* a, const char* b = "") {
  ssize_t r = ::write(2, a, std::strlen(a));
  r = ::write(2, b, std::strlen(b));
  r = ::write(2, "\n", 1);
  (void)r;
}

// The text goes out in one write, as the kernel demands for id maps; a short write counts as
// failure. The file must exist, since O_CREAT is not given.
bool write_text(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, text, std::strlen(text));
  ::close(fd);
  return n == static_cast<ssize_t>(std::strlen(text));
}

}  // namespace

// What the child needs, filled in by the parent. `argv` and `envp` point into the strings of
// `argv_s` and `env_s`, so after finish() those vectors must not change and the object must not be
// copied for use elsewhere.
struct Sandboxes::Prepared {
  bool isolated = false;
  bool real_root = false;
  std::string root, workspace_host;
  std::string uid_map, gid_map;
  // Entry i belongs to binds[i]; enter_root walks both with one index.
  std::vector<std::pair<std::string, std::string>> mounts;  // host source, target under root
  std::vector<Bind> binds;
  std::vector<std::string> argv_s, env_s;
  std::vector<char*> argv, envp;

  // Call once, on the object that will be used, after the last change to the strings. The closing
  // null pointers are what exec expects.
  void finish() {
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// In the child, between fork and exec: only system calls from here on.
static bool enter_root(const auto& p) {
  if (!p.isolated) return ::chdir(p.workspace_host.c_str()) == 0;
  // The new user namespace grants the right to mount in the new mount namespace without being root
  // on the host. unshare accepts CLONE_NEWUSER just from a single-threaded process, which a
  // freshly forked child is.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    say("kiv-sim: cannot enter the sandbox: unshare: ", std::strerror(errno));
    return false;
  }
  // Must come before gid_map: without privileges the kernel rejects a group map until setgroups is
  // denied.
  write_text("/proc/self/setgroups", "deny");
  if (!write_text("/proc/self/uid_map", p.uid_map.c_str()) || !write_text("/proc/self/gid_map", p.gid_map.c_str())) {
    say("kiv-sim: cannot enter the sandbox: id maps: ", std::strerror(errno));
    return false;
  }
  // Private propagation keeps the binds below inside this namespace, so they do not show up on the
  // host and vanish with the command's last process.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    say("kiv-sim: cannot enter the sandbox: mount: ", std::strerror(errno));
    return false;
  }
  for (std::size_t i = 0; i < p.binds.size(); ++i) {
    const char* src = p.mounts[i].first.c_str();
    const char* dst = p.mounts[i].second.c_str();
    if (::mount(src, dst, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      say("kiv-sim: cannot enter the sandbox: bind ", src);
      return false;
    }
    // A bind mount ignores MS_RDONLY when it is created, hence the second call. For an ordinary
    // user a failed remount is tolerated, because the host's file permissions still apply.
    if (p.binds[i].read_only &&
        ::mount(nullptr, dst, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | p.binds[i].locked, nullptr) != 0 &&
        p.real_root) {
      // Real root would otherwise write to the host's own files.
      say("kiv-sim: cannot enter the sandbox: read-only ", src);
      return false;
    }
  }
  // The chdir must follow the chroot: "/workspace" is then looked up in the new root, and the
  // working directory no longer lies outside it.
  if (::chroot(p.root.c_str()) != 0 || ::chdir("/workspace") != 0) {
    say("kiv-sim: cannot enter the sandbox: chroot: ", std::strerror(errno));
    return false;
  }
  return true;
}

[[noreturn]] static void enter_and_exec(const auto& p) {
  // The simulator blocks its stop signals and ignores SIGPIPE (and may have
  // been started with others ignored); a command starts with the defaults,
  // so Ctrl-C and broken pipes work as usual.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  if (!enter_root(p)) ::_exit(127);
  // Set before execvp, which searches the PATH found in `environ`. As the root is already entered,
  // the search sees the sandbox's files.
  environ = const_cast<char**>(p.envp.data());
  ::execvp(p.argv[0], p.argv.data());
  // Reached when execvp fails. The message goes to the command's standard error, and 127 is the
  // shell's code for a command not found.
  say("kiv-sim: cannot run ", p.argv[0]);
  ::_exit(127);
}

Sandboxes::Sandboxes(fs::path base, bool keep) : base_(std::move(base)), keep_(keep) {
  fs::create_directories(base_);
  // Whether namespaces work here: enter a throw-away root and leave.
  Prepared probe = prepare("", ".probe", {"/bin/true"}, {});
  // isolated_ is still false here, so prepare() copied false; the probe has to be switched by hand
  // to try the namespace path.
  probe.isolated = true;
  probe.finish();
  const pid_t pid = ::fork();
  if (pid == 0) {
    close_inherited();
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    ::_exit(enter_root(probe) && ::access("/workspace", F_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  // If fork fails or the child does not exit with 0, isolated_ stays false and commands run by
  // plain chdir.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) isolated_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::error_code ec;
  fs::remove_all(base_ / "-" / ".probe", ec);
  // fs::remove deletes just an empty folder, so a kept "-" that holds agents survives.
  fs::remove(base_ / "-", ec);
}

Sandboxes::~Sandboxes() {
  if (keep_) return;
  std::error_code ec;
  fs::remove_all(base_, ec);
}

// An empty `ns` maps to "-", so agent "a" gets base/-/a. An existing workspace marks the root as
// made, and nothing in it is rewritten, which preserves edits in a kept state. The mutex is not
// recursive: don't call this while holding mu_.
fs::path Sandboxes::root(const std::string& ns, const std::string& agent) {
  std::lock_guard lock(mu_);
  const fs::path root = base_ / (ns.empty() ? std::string("-") : ns) / agent;
  if (fs::exists(root / "workspace")) return root;
  for (const char* d : {"workspace", "tmp", "var/tmp", "home/agent", "opt/kiv/bin"}) fs::create_directories(root / d);
  // Set explicitly because the umask trims the mode that create_directories gives; the result is
  // 1777, as for a usual /tmp.
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(root / "var/tmp", fs::perms::all | fs::perms::sticky_bit);
  // Empty folders to mount on, since a bind needs an existing target. On the host's side they stay
  // empty, so deleting the root does not reach the host's files.
  for (const Bind& b : host_layout().binds) fs::create_directories(root / b.rel);
  for (const auto& [name, target] : host_layout().links) {
    std::error_code ec;
    fs::create_symlink(target, root / name, ec);
  }
  {
    std::ofstream(root / "opt/kiv/bin/claude") << CLAUDE_STAND_IN;
    fs::permissions(root / "opt/kiv/bin/claude",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    std::ofstream(root / "workspace/README.md") << WORKSPACE_README;
  }
  return root;
}

// Replaces an existing file. `rel` must be relative, as operator/ lets an absolute path take the
// place of the root.
void Sandboxes::write_file(const std::string& ns, const std::string& agent, const std::string& rel,
                           const std::string& content) {
  const fs::path p = root(ns, agent) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void Sandboxes::remove(const std::string& ns, const std::string& agent) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  // Nothing is mounted on the host's side: the binds live in the commands'
  // own mount namespaces.
  fs::remove_all(base_ / (ns.empty() ? std::string("-") : ns) / agent, ec);
}

std::vector<std::string> Sandboxes::environment(const std::string& ns, const std::string& agent,
                                                const std::vector<std::string>& extra, bool terminal) const {
  const fs::path root = base_ / (ns.empty() ? std::string("-") : ns) / agent;
  const std::string home = isolated_ ? "/home/agent" : (root / "home/agent").string();
  const std::string bin = isolated_ ? "/opt/kiv/bin" : (root / "opt/kiv/bin").string();
  std::vector<std::string> env = {
      "PATH=" + bin + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + home,
      "LANG=C.UTF-8",
      "KIV_AGENT=" + agent,
      "KIV_NAMESPACE=" + ns,
  };
  if (terminal) env.push_back("TERM=xterm-256color");
  for (const std::string& e : extra) env.push_back(e);
  return env;
}

Sandboxes::Prepared Sandboxes::prepare(const std::string& ns, const std::string& agent,
                                       const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Prepared p;
  const fs::path r = root(ns, agent);
  p.isolated = isolated_;
  p.real_root = ::getuid() == 0;
  p.root = r.string();
  p.workspace_host = (r / "workspace").string();
  // For user 1000 this reads "1000 1000 1": one id, mapped to itself. The command keeps its user
  // id, and a process without privileges may map no more than its own.
  p.uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  p.gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
  for (const Bind& b : host_layout().binds) {
    p.binds.push_back(b);
    p.mounts.emplace_back("/" + b.rel, (r / b.rel).string());
  }
  p.argv_s = argv;
  p.env_s = env;
  return p;
}

// Forks the command into its own process group, gathers both pipes until they end, then reaps it.
// A non-zero exit is a normal result; exceptions are for an empty argv or a failed setup.
ExecResult Sandboxes::run(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, std::chrono::seconds limit) {
  if (argv.empty()) throw std::runtime_error("empty command");
  Prepared p = prepare(ns, agent, argv, env);
  p.finish();
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Child and parent both call setpgid, so the group exists whichever runs first and kill(-pid)
  // reaches the command's descendants in it too.
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    close_inherited();
    enter_and_exec(p);
  }
  ::setpgid(pid, pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ExecResult result;
  constexpr std::size_t MAX_OUTPUT = std::size_t{256} << 20;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // A pipe ends once its last writer closes, which is why the parent has closed its own write
  // ends. A background process that keeps one open holds the loop until the limit.
  int open_count = 2;
  bool killed = false;
  char buf[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(-pid, SIGKILL);
      killed = true;
      result.timed_out = true;
    }
    // With 2500 ms left it waits 1000, with 300 left it waits 300. After a kill `left` may be
    // negative, which poll would take as no timeout, so a fixed 1000 is used.
    const int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe can report POLLHUP without POLLIN; it must still be read to see its end.
      // poll skips entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      // Ordered by when the data is read: if both pipes are ready in one round, standard output
      // goes first.
      result.combined.append(buf, static_cast<std::size_t>(got));
      // The cap of 256 MiB counts both streams together. This kill leaves timed_out false, unlike
      // the one at the deadline.
      if (result.combined.size() > MAX_OUTPUT && !killed) {
        ::kill(-pid, SIGKILL);
        killed = true;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a death by SIGKILL gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// forkpty puts the child in a new session with the terminal on descriptors 0 to 2, so no setpgid
// or dup2 is needed here. It returns without waiting: the caller gets the pid to reap as well as
// the master.
PtyProcess Sandboxes::spawn_pty(const std::string& ns, const std::string& agent, const std::vector<std::string>& argv,
                                const std::vector<std::string>& env) {
  if (argv.empty()) throw std::runtime_error("empty command");
  Prepared p = prepare(ns, agent, argv, env);
  p.finish();
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("cannot open a terminal: ") + std::strerror(errno));
  if (pid == 0) {
    close_inherited();
    enter_and_exec(p);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  return {pid, master};
}

}  // namespace kivsim
