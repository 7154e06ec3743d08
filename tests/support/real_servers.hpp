#pragma once
// Real servers for end-to-end tests, started on loopback with a small
// configuration the test writes, on a free port, and stopped (SIGTERM, then
// SIGKILL) when the object goes: nginx as a TLS, HTTP/2 and gzip front of a
// platform, haproxy as a load balancer with idle time-outs, tinyproxy and
// squid as CONNECT proxies. A test whose program is
// missing skips with a message:
//
//   KIV_REQUIRE_PROGRAM("nginx");
//   Nginx front(platform.url(), {.http2 = true});
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/runner.hpp"

namespace kivtest {

// The program's full path (PATH, then the sbin folders), nothing when missing.
std::optional<std::string> find_program(const std::string& name);

#define KIV_REQUIRE_PROGRAM(name)                                                              \
  do {                                                                                         \
    if (!::kivtest::find_program(name)) GTEST_SKIP() << (name) << " is not installed here"; \
  } while (0)

// A port on 127.0.0.1 that was free a moment ago.
unsigned short free_port();

// A server program run in the foreground in a temporary folder of its own,
// which holds its configuration, logs and state and is removed at the end.
class RealServer {
 public:
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;
  virtual ~RealServer();

  unsigned short port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // What the program wrote so far (its output and its log files), for failure messages.
  std::string log() const;

 protected:
  explicit RealServer(const std::string& name);
  // Writes nothing; runs program with args and waits until the port accepts
  // connections (the test fails when the program ends first or takes over 20 s).
  void start(const std::string& program, const std::vector<std::string>& args);

 private:
  TempDir folder_;  // dir_, removed once the program has stopped

 protected:
  std::filesystem::path dir_;
  unsigned short port_;
  std::vector<std::filesystem::path> logs_;

 private:
  std::unique_ptr<Process> process_;
};

struct NginxOptions {
  bool tls = true;     // a certificate for localhost and 127.0.0.1, signed by FakePlatform::ca_file()
  bool http2 = false;  // HTTP/2 offered in the TLS handshake
  bool gzip = false;   // compresses JSON, text and event streams for clients that accept it
  std::string prefix;  // a path prefix in front of the platform's paths ("/kiv"), stripped on the way
  int read_timeout_seconds = 60;  // proxy_read_timeout: a silent upstream is cut after this
  bool buffering = false;         // proxy_buffering
};

// nginx as a reverse proxy in front of `upstream` ("http://127.0.0.1:PORT").
// Its access log (dir()/access.log) has one line per request:
// "METHOD URI STATUS BYTES gzip=RATIO", the ratio "-" when nothing was compressed.
class Nginx : public RealServer {
 public:
  Nginx(const std::string& upstream, const NginxOptions& options = {});
  // "https://localhost:PORT" (or http) followed by the prefix.
  std::string url() const;

 private:
  NginxOptions options_;
};

struct HaproxyOptions {
  int client_timeout_seconds = 30;  // timeout client: a silent client is cut after this
  int server_timeout_seconds = 30;  // timeout server
  int tunnel_timeout_seconds = 0;   // timeout tunnel (upgraded connections); 0: none set, the two above apply
};

// haproxy in HTTP mode in front of `upstream` ("http://127.0.0.1:PORT"),
// WebSocket upgrades passed through.
class Haproxy : public RealServer {
 public:
  Haproxy(const std::string& upstream, const HaproxyOptions& options = {});
  std::string url() const;  // "http://127.0.0.1:PORT"
};

// A forward proxy that tunnels CONNECT to any port on loopback.
class ConnectProxy : public RealServer {
 public:
  enum class Kind { Tinyproxy, Squid };
  explicit ConnectProxy(Kind kind);
  std::string url() const;  // "http://127.0.0.1:PORT"
  static const char* program(Kind kind) { return kind == Kind::Tinyproxy ? "tinyproxy" : "squid"; }
};

}  // namespace kivtest
