#include "client/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/exit.hpp"
#include "util/io.hpp"
#include "util/style.hpp"

namespace kiv {

namespace {

std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string config_dir() { return home_dir() + "/.kiv"; }

[[noreturn]] void config_error(const std::string& what) {
  errln(std::string(RED) + "Error: " + what + RESET);
  throw ExitRequest{1};
}

Json default_config() {
  Json c = Json::object();
  c["version"] = 1;
  c["contexts"] = Json::object();
  c["currentContext"] = nullptr;
  return c;
}

// mkdir -p with 0700 for every folder it creates.
bool make_dirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) return false;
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
  return digits > 0 && groups == 3;
}

}  // namespace

std::string config_path() { return config_dir() + "/config.json"; }

Json _load_config() {
  const std::string path = config_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return default_config();
    config_error("cannot read " + path + ": " + std::strerror(errno));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) config_error("cannot read " + path + ": " + std::strerror(errno));
  Json j = parse_json(ss.str());
  if (j.is_discarded() || !j.is_object()) config_error(path + " is not a JSON object; fix or remove it");
  return j;
}

void _save_config(const Json& config) {
  const std::string dir = config_dir();
  if (!make_dirs(dir)) config_error("cannot create " + dir + ": " + std::strerror(errno));
  // A crash or a full disk must never leave a truncated file (tokens lost):
  // write a temporary file beside it, then rename it over the old one.
  std::string tmp = dir + "/.config.json.XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) config_error("cannot write " + config_path() + ": " + std::strerror(errno));
  const std::string text = json_output(config);
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), config_path().c_str()) != 0) {
    const int e = ok ? errno : saved;
    ::unlink(tmp.c_str());
    config_error("cannot write " + config_path() + ": " + std::strerror(e));
  }
}

Context _get_context(bool require) {
  const Json config = _load_config();
  const Json& cur = member(config, "currentContext");
  const Json& contexts = member(config, "contexts");
  if (cur.is_string() && contexts.is_object()) {
    const auto it = contexts.find(cur.get<std::string>());
    if (it != contexts.end() && it->is_object()) {
      return Context{str(*it, "url"), str(*it, "token"), str(*it, "namespace")};
    }
  }
  if (require) {
    errln(std::string(RED) + "Not logged in." + RESET + " Run: " + BOLD + "kiv login <url> --token <token>" + RESET);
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
  const std::string server(pieces.size() >= 2 ? pieces[pieces.size() - 2] : host);
  if (ns == "*") return "admin@" + server;
  if (!ns.empty()) return std::string(ns) + "@" + server;
  return server;
}

std::string normalise_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string u(url);
  if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) return u;
  return (is_ipv4_with_port(u) ? "http://" : "https://") + u;
}

}  // namespace kiv
