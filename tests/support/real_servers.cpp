/*
 * Starts third-party server programs on loopback and keeps them running for the life of an object.
 * The base constructor makes the folder and picks the port, then each derived constructor writes a
 * configuration naming both, lists its log files and calls start(), which launches the program and
 * polls the port until a connection succeeds. Failures on the way are recorded with ADD_FAILURE
 * rather than thrown, so construction still completes and the test goes on. The base destructor
 * ends the process before the folder is removed.
 */
#include "support/real_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fake_platform.hpp"
#include "support/tls_material.hpp"

namespace kivtest {

namespace fs = std::filesystem;

std::optional<std::string> find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Servers are often installed in the sbin folders, which an ordinary user's PATH may lack;
  // coming last, they never override a match from PATH.
  path += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An unset PATH leaves the string starting with a colon, so the first piece is empty; skipping
    // it avoids looking up a bare relative name.
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A completed connect is the only sign of readiness used; the connection is closed at once without
// sending anything, so the server may see an empty client.
bool accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  // Binding to port 0 makes the kernel choose a free port, and getsockname writes that choice back
  // into a. The socket is closed before returning so that the server can bind the number itself.
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no free port on 127.0.0.1";
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// dir_ copies the path from folder_, so folder_ must stay declared before it in the class.
RealServer::RealServer(const std::string& name)
    : folder_("kiv-" + name + "-"), dir_(folder_.path()), port_(free_port()) {}

RealServer::~RealServer() {
  // process_ is null when start() never found the program. Waiting here matters because folder_ is
  // destroyed after this body, and the server may still be writing into it until it has ended.
  if (process_) {
    process_->send_signal(SIGTERM);
    process_->wait();
  }
}

void RealServer::start(const std::string& program, const std::vector<std::string>& args) {
  const auto path = find_program(program);
  if (!path) {
    ADD_FAILURE() << program << " is not installed";
    return;
  }
  // A long life: the server is stopped by the destructor, not by the deadline.
  process_ = std::make_unique<Process>(*path, args, RunOptions{.timeout = std::chrono::minutes{30}, .cwd = dir_});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > until) {
      // The log goes into the message because a rejected configuration usually shows up only
      // there; logs_ must therefore be filled before start() is called.
      ADD_FAILURE() << program << " did not start listening on port " << port_ << "\n" << log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

std::string RealServer::log() const {
  std::string text;
  if (process_) text += process_->out() + process_->err();
  // A log file not created yet reads as empty text, so only its heading appears.
  for (const auto& f : logs_) text += "--- " + f.filename().string() + "\n" + read_file(f);
  return text;
}

Nginx::Nginx(const std::string& upstream, const NginxOptions& o) : RealServer("nginx"), options_(o) {
  const auto& tls = tls_material();
  write_file(dir_ / "cert.pem", tls.trusted.cert_pem);
  write_file(dir_ / "key.pem", tls.trusted.key_pem);
  for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) fs::create_directories(dir_ / "tmp" / sub);
  const std::string d = dir_.string();
  std::string listen = "listen 127.0.0.1:" + std::to_string(port_);
  if (o.tls) listen += " ssl";
  if (o.http2) listen += " http2";
  std::string location;
  if (o.prefix.empty()) {
    // Without a path after the upstream address, nginx forwards the request URI as it came.
    location = "location / { proxy_pass " + upstream + "; }\n";
  } else {
    // The slash after the upstream makes nginx replace the matched location by "/": with prefix
    // "/kiv", a request for /kiv/api/x reaches the upstream as /api/x.
    location = "location " + o.prefix + "/ { proxy_pass " + upstream + "/; }\n";
  }
  // With daemon and master_process off, nginx stays the single process that was launched, so the
  // destructor's SIGTERM reaches the server itself. Each path points into the test's folder, which
  // lets it run without access to the system's nginx folders. Clearing the Connection header keeps
  // nginx from sending its default "close" upstream.
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
      "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
      "  log_format kiv '$request_method $uri $status $body_bytes_sent gzip=$gzip_ratio';\n"
      "  access_log " + d + "/access.log kiv;\n"
      "  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d + "/tmp/proxy;\n"
      "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
      "  scgi_temp_path " + d + "/tmp/scgi;\n"
      "  proxy_http_version 1.1;\n  proxy_set_header Connection \"\";\n"
      "  proxy_buffering " + std::string(o.buffering ? "on" : "off") + ";\n"
      "  proxy_read_timeout " + std::to_string(o.read_timeout_seconds) + "s;\n";
  if (o.gzip) {
    // The minimum length of 1 lets even tiny test answers be compressed.
    conf += "  gzip on;\n  gzip_min_length 1;\n  gzip_proxied any;\n"
            "  gzip_types application/json text/plain text/event-stream;\n";
  }
  conf += "  server {\n    " + listen + ";\n    server_name localhost;\n";
  if (o.tls) conf += "    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d + "/key.pem;\n";
  conf += "    " + location + "  }\n}\n";
  write_file(dir_ / "nginx.conf", conf);
  logs_ = {dir_ / "error.log", dir_ / "access.log"};
  // -e names the error log on the command line too, so messages from before the configuration is
  // read also land in the folder.
  start("nginx", {"-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"});
}

std::string Nginx::url() const {
  return std::string(options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
         options_.prefix;
}

Haproxy::Haproxy(const std::string& upstream, const HaproxyOptions& o) : RealServer("haproxy") {
  std::string server = upstream;
  if (const auto scheme = server.find("://"); scheme != std::string::npos) server.erase(0, scheme + 3);
  if (const auto path = server.find('/'); path != std::string::npos) server.erase(path);
  std::string conf = "global\n  maxconn 100\ndefaults\n  mode http\n  timeout connect 5s\n  timeout client " +
                     std::to_string(o.client_timeout_seconds) + "s\n  timeout server " +
                     std::to_string(o.server_timeout_seconds) + "s\n";
  if (o.tunnel_timeout_seconds > 0) conf += "  timeout tunnel " + std::to_string(o.tunnel_timeout_seconds) + "s\n";
  conf += "frontend front\n  bind 127.0.0.1:" + std::to_string(port_) + "\n  default_backend platform\n" +
          "backend platform\n  server platform " + server + "\n";
  write_file(dir_ / "haproxy.cfg", conf);
  // -db keeps haproxy in the foreground, where process_ can signal it.
  start("haproxy", {"-db", "-f", (dir_ / "haproxy.cfg").string()});
}

std::string Haproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// program() is static, so it can be called here before the base class exists.
ConnectProxy::ConnectProxy(Kind kind) : RealServer(program(kind)) {
  const std::string d = dir_.string();
  const std::string port = std::to_string(port_);
  if (kind == Kind::Tinyproxy) {
    // No ConnectPort line: CONNECT may reach any port.
    write_file(dir_ / "tinyproxy.conf", "Port " + port + "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\n" +
                                            "LogLevel Info\nLogFile \"" + d + "/tinyproxy.log\"\nAllow 127.0.0.1\n");
    logs_ = {dir_ / "tinyproxy.log"};
    start("tinyproxy", {"-d", "-c", d + "/tinyproxy.conf"});
    return;
  }
  // squid leaves root for its own user: its folder must be open to it.
  fs::permissions(dir_, fs::perms::all);
  // Squid applies the first http_access rule that matches, so the allow line must precede "deny
  // all". A shutdown_lifetime of zero makes SIGTERM take effect without waiting for open tunnels
  // to finish.
  write_file(dir_ / "squid.conf", "http_port 127.0.0.1:" + port +
                                      "\nacl CONNECT method CONNECT\nhttp_access allow localhost\n"
                                      "http_access deny all\ncache deny all\ncache_mem 8 MB\n"
                                      "pid_filename " + d + "/squid.pid\naccess_log stdio:" + d + "/access.log\n"
                                      "cache_log " + d + "/cache.log\ncoredump_dir " + d + "\n"
                                      "shutdown_lifetime 0 seconds\ndns_v4_first on\n");
  logs_ = {dir_ / "cache.log", dir_ / "access.log"};
  // -N stops squid from moving to the background, as -d does for tinyproxy above.
  start("squid", {"-N", "-f", d + "/squid.conf"});
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace kivtest
