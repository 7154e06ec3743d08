/*
 * Keeps the stored connections in a JSON file under the home folder and picks the one a command
 * uses. Loads go through a cache held in Deps, which is filled at first use, emptied when a
 * ConfigLock is taken and replaced after a successful save. A command that changes the file must
 * take the lock first and hold it while it loads, edits and saves, since _save_config takes no
 * lock itself. Two text helpers turn a typed address into a full one and into a context name.
 */
#include "client/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/diagnostic.hpp"
#include "util/exit.hpp"
#include "util/style.hpp"
#include "util/text.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

std::string config_dir(const Env& env) { return env.home() + "/.kiv"; }

JsonValue default_config() {
  JsonValue c = JsonValue::object();
  c["version"] = 1;
  c["contexts"] = JsonValue::object();
  c["currentContext"] = nullptr;
  return c;
}

// mkdir -p with 0700 for every folder it creates.
bool make_dirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) return false;
  // EEXIST counts as success: another process may have made the folder since the stat above.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool is_ipv4_with_port(std::string_view s) {
  const std::size_t colon = s.find(':');
  std::string_view host = s.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = s.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  int groups = 0;
  std::size_t digits = 0;
  for (char c : host) {
    if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  // groups counts dots, so four numbers give three. The last number has no dot after it and is
  // checked here, which turns away "1.2.3.".
  return digits > 0 && groups == 3;
}

// Where the file's bytes really live: a symlinked config is written beside
// its target, so the link stays a link.
std::string write_target(const std::string& path) {
  char buf[PATH_MAX];
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), buf)) return buf;
  return path;
}

// The file as it is now.
JsonValue read_config(Deps& deps) {
  const std::string path = config_path(deps.env);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file means defaults. Any other failure ends the command, so a later save
    // cannot replace the stored contexts with an empty set.
    if (errno == ENOENT) return default_config();
    fail(deps.io, "cannot read " + path + ": " + std::strerror(errno));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail(deps.io, "cannot read " + path + ": " + std::strerror(errno));
  auto j = parse_value(ss.str());
  if (!j || !j->is_object()) fail(deps.io, path + " is not a JSON object; fix or remove it");
  return std::move(*j);
}

}  // namespace

struct ConfigCache {
  // Empty until the first load, and again after a ConfigLock is taken; _load_config then reads the
  // file.
  std::optional<JsonValue> value;
};

std::shared_ptr<ConfigCache> new_config_cache() { return std::make_shared<ConfigCache>(); }

std::string config_path(const Env& env) { return config_dir(env) + "/config.json"; }

ConfigLock::ConfigLock(Deps& deps) {
  const std::string dir = config_dir(deps.env);
  if (!make_dirs(dir)) fail(deps.io, "cannot create " + dir + ": " + std::strerror(errno));
  // The lock has its own file because a save renames a new file over config.json, and a lock on
  // the replaced one would no longer keep others out.
  const std::string lock = dir + "/config.lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail(deps.io, "cannot open " + lock + ": " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) fail(deps.io, "cannot lock " + lock + ": " + std::strerror(errno));
  }
  // A change is made to the file as it is now, not as it was read before
  // the lock: another command may have written it in between.
  if (deps.config) deps.config->value.reset();
}

ConfigLock::~ConfigLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

JsonValue _load_config(Deps& deps) {
  if (!deps.config) deps.config = new_config_cache();
  if (!deps.config->value) deps.config->value = read_config(deps);
  return *deps.config->value;
}

void _save_config(Deps& deps, const JsonValue& config) {
  const std::string dir = config_dir(deps.env);
  if (!make_dirs(dir)) fail(deps.io, "cannot create " + dir + ": " + std::strerror(errno));
  // The folder holds tokens: it is the owner's alone, also when it was made
  // by something else first.
  struct stat st {};
  // 0755 & 077 is 055, so such a folder is cut to 0700; a folder already at 0700 gives 0 and is
  // left alone.
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::getuid()) ::chmod(dir.c_str(), 0700);

  const std::string path = config_path(deps.env);
  const std::string target = write_target(path);
  // A rename works only within one file system, so the temporary file goes beside the link's
  // target, not beside the link.
  const std::string target_dir = target.substr(0, target.find_last_of('/'));
  // A crash or a full disk must never leave a truncated file (tokens lost):
  // write a temporary file beside it, then rename it over the old one.
  std::string tmp = target_dir + "/.config.json.XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) fail(deps.io, "cannot write " + path + ": " + std::strerror(errno));
  const std::string text = json_output(config);
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    // write may take only part of the text: if it takes 4096 of 5000 bytes, the next turn starts
    // at 4096 with 904 left.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // close stands first so that it runs even when ok is already false.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = ok ? errno : saved;
    ::unlink(tmp.c_str());
    fail(deps.io, "cannot write " + path + ": " + std::strerror(e));
  }
  if (!deps.config) deps.config = new_config_cache();
  // Set only after the rename, so later loads do not see a value that was never stored.
  deps.config->value = config;
}

Context _get_context(Deps& deps, bool require) {
  const JsonValue config = _load_config(deps);
  const auto contexts = config.find("contexts");
  const auto stored = [&](const std::string& name) -> std::optional<Context> {
    if (contexts == config.end() || !contexts->is_object()) return std::nullopt;
    const auto it = contexts->find(name);
    if (it == contexts->end() || !it->is_object()) return std::nullopt;
    auto text = [&](const char* key) {
      const auto v = it->find(key);
      return v != it->end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    return Context{text("url"), text("token"), text("namespace")};
  };
  // A context named for this command alone; the file's choice stays.
  if (const auto chosen = deps.env.get(CONTEXT_VARIABLE); chosen && !chosen->empty()) {
    if (auto ctx = stored(*chosen)) return *ctx;
    // An unknown name ends the command even without require: falling back to the active context
    // could act on the wrong server.
    fail(deps.io, "context '" + safe_text(*chosen) + "' (from " + CONTEXT_VARIABLE + ") not found.");
  }
  const auto cur = config.find("currentContext");
  if (cur != config.end() && cur->is_string()) {
    // A currentContext that names no stored entry falls through and counts as not logged in.
    if (auto ctx = stored(cur->get<std::string>())) return *ctx;
  }
  if (require) {
    deps.io.errln(styled(RED, "Not logged in.") + " Run: " + styled(BOLD, "kiv login <url>"));
    throw ExitRequest{1};
  }
  return Context{};
}

std::string _url_to_context_name(std::string_view url, std::string_view ns) {
  std::string_view host = url;
  if (const std::size_t p = url.rfind("//"); p != std::string_view::npos) host = url.substr(p + 2);
  host = host.substr(0, host.find('/'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    pieces.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The last label but one names the server: host a.b.c gives b, and with ns "*" the result is
  // admin@b. A host without a dot is used whole, port included.
  const std::string server(pieces.size() >= 2 ? pieces[pieces.size() - 2] : host);
  if (ns == "*") return "admin@" + server;
  if (!ns.empty()) return std::string(ns) + "@" + server;
  return server;
}

std::string normalise_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string u(url);
  if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) return u;
  // A bare IPv4 host, with or without a port, gets http; "localhost:80" fails that test at its
  // first letter and gets https.
  return (is_ipv4_with_port(u) ? "http://" : "https://") + u;
}

}  // namespace kiv
