// kiv-sim: the Kiv platform on loopback, for learning, demos and scripts; in
// memory, or kept in a folder between runs (--state). Its first lines on
// standard output say where it is and which tokens it takes; it runs until
// SIGINT or SIGTERM.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/routes.hpp"
#include "seed.hpp"
#include "server/certificates.hpp"
#include "state/crypto.hpp"
#include "state/persist.hpp"

namespace {

// The labels promised at the end ("url:", "admin-token:", "token:") must agree with what main
// prints, since scripts read those lines.
constexpr const char* USAGE =
    "Usage: kiv-sim [--port N] [--state DIR] [--tls] [--seed demo|empty]\n"
    "\n"
    "Runs a simulated Kiv platform on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "\n"
    "  --port N      port to listen on (0, the default, picks a free one; with\n"
    "                --state, the port of the last run when it is free)\n"
    "  --state DIR   keep the platform (resources, sessions, stored files, the\n"
    "                agents' folders, its tokens) in DIR between runs; the seed\n"
    "                is applied only when DIR holds no platform yet\n"
    "  --tls         serve HTTPS with a throw-away CA (its file is on the 'ca:' line;\n"
    "                let kiv trust it with SSL_CERT_FILE)\n"
    "  --seed NAME   demo (the default): a small team in namespace 'demo'; empty: nothing\n"
    "\n"
    "First lines on standard output: 'url: URL', 'admin-token: TOKEN' (every\n"
    "namespace) and 'token: TOKEN' (namespace 'demo').\n";

// Exits with 2, while a failure at run time gives 1. std::exit does not unwind main, which is
// harmless here because arguments are parsed before the runtime folder exists.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "kiv-sim: %s\n\n%s", message.c_str(), USAGE);
  std::exit(2);
}

// `port_given` tells "--port 0" from no option at all: only without the option does a kept
// platform try its last port.
struct Options {
  unsigned short port = 0;
  bool port_given = false;
  std::string state;
  bool tls = false;
  std::string seed = "demo";
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the text after "=" or else the next argument. It moves the loop's own `i`, captured by
    // reference, so that the loop does not read the value as an option.
    auto value = [&](const std::string& name) -> std::string {
      if (auto eq = a.find('='); eq != std::string::npos) return a.substr(eq + 1);
      if (i + 1 >= argc) usage_error(name + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (a == "--tls") {
      o.tls = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      const std::string v = value("--port");
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // The empty check is needed because strtol reads "" as 0 with `end` at the terminator, which
      // would pass for port 0. "80x" fails on `*end`, and a number too big for long comes back as
      // its limit and fails the range.
      if (v.empty() || *end != '\0' || n < 0 || n > 65535) usage_error("--port must be a number from 0 to 65535");
      o.port = static_cast<unsigned short>(n);
      o.port_given = true;
    } else if (a == "--state" || a.rfind("--state=", 0) == 0) {
      o.state = value("--state");
      if (o.state.empty()) usage_error("--state needs a folder");
    } else if (a == "--seed" || a.rfind("--seed=", 0) == 0) {
      o.seed = value("--seed");
      if (o.seed != "demo" && o.seed != "empty") usage_error("--seed must be demo or empty");
    } else {
      usage_error("unknown argument '" + a + "'");
    }
  }
  return o;
}

}  // namespace

// Start-up order matters: signals are blocked before any thread starts, saved state is loaded
// before the server takes requests, and the URL is printed last, when everything answers. The
// hooks hold references to platform and router, so both are declared before the server and outlive
// it.
int main(int argc, char** argv) {
  const Options opts = parse(argc, argv);

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A signal that comes during start-up stays pending until sigwait takes it, instead of ending
  // the process before the clean-up.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  namespace fs = std::filesystem;
  // mkdtemp writes the real name over the X's in place, so `pattern` names the new folder
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "kiv-sim-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "kiv-sim: cannot make a runtime folder: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path runtime(pattern);
  int status = 0;
  // Everything that uses the runtime folder lives inside this block, so it is destroyed before the
  // folder is removed, also after an exception.
  try {
    std::optional<kivsim::StateDir> kept;
    std::optional<kivsim::Json> saved;
    if (!opts.state.empty()) {
      kept.emplace(fs::absolute(opts.state));
      // When load() gives nothing, new tokens are made and the seed may be applied; otherwise both
      // come from the saved state.
      saved = kept->load();
    }
    // Without --state the platform lives in the runtime folder and goes with it at exit. Uploads
    // are spooled there in either case.
    const fs::path home = kept ? kept->dir() : runtime;
    kivsim::Platform platform(home, kept.has_value());
    if (saved) {
      std::lock_guard lock(platform.world.mu);
      kivsim::world_from_json(platform.world, *saved);
    }
    kivsim::Router router;
    router.spool_dir = runtime / "uploads";
    fs::create_directories(router.spool_dir);
    if (kept) {
      // Dispatch calls this with World::mu held, so it must not lock again.
      router.changed = [&kept](kivsim::World& w) {
        ++w.revision;
        kept->save(w);
      };
    }
    kivsim::add_identity_routes(router, platform);
    kivsim::add_catalog_routes(router, platform);
    kivsim::add_agent_routes(router, platform);
    kivsim::add_content_routes(router, platform);
    kivsim::add_quality_routes(router, platform);

    std::optional<kivserver::ThrowAwayCa> ca;
    kivserver::ServerOptions so;
    so.port = opts.port;
    std::string ca_path;
    if (opts.tls) {
      ca.emplace("Kiv simulator", "Kiv simulator CA", 30);
      so.tls = ca->issue("localhost", "DNS:localhost,IP:127.0.0.1");
      ca_path = (runtime / "ca.pem").string();
      // The temporary stream closes at the end of the statement, so the file is complete before
      // its path is printed.
      std::ofstream(ca_path) << ca->cert_pem();
    }
    kivserver::ServerHooks hooks;
    hooks.upgrade = [&platform](const kivserver::Request& req) {
      if (auto up = kivsim::exec_upgrade(platform, req)) return up;
      return kivsim::relay_upgrade(platform, req);
    };
    hooks.admit = [&platform, &router](const kivserver::Request& head, kivserver::BodyPlan& plan) {
      return router.admit(platform.world, head, plan);
    };
    hooks.respond = [&platform, &router](const kivserver::Request& req) {
      return router.dispatch(platform.world, req);
    };
    // A kept platform comes back on its port, so that the contexts made for
    // it go on working; when that port is taken, on another.
    std::unique_ptr<kivserver::Server> server;
    const int last_port = saved && !opts.port_given ? platform.world.startup.value("port", 0) : 0;
    // The check protects the cast: a saved 70000 would otherwise wrap to 4464. 0 stands for no
    // saved port.
    if (last_port > 0 && last_port < 65536) {
      so.port = static_cast<unsigned short>(last_port);
      try {
        server = std::make_unique<kivserver::Server>(so, hooks);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kiv-sim: port %d of the last run is taken (%s); listening on another\n", last_port, e.what());
        so.port = 0;
      }
    }
    // Reached without a server when there was no last port or it was taken. A failure here goes to
    // the outer catch, so a busy port given by --port ends the run with status 1.
    if (!server) server = std::make_unique<kivserver::Server>(so, hooks);

    std::string admin, token;
    {
      std::lock_guard lock(platform.world.mu);
      kivsim::World& w = platform.world;
      // The port is asked of the server, because with port 0 it is known only once the server
      // listens.
      w.base_url = std::string(opts.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server->port());
      // The token list holds only digests, so the texts to print again must come from `startup`,
      // where the first run put them.
      if (saved) {
        admin = w.startup.value("adminToken", "");
        token = w.startup.value("token", "");
      } else {
        const auto now = kivsim::Clock::now();
        admin = kivsim::random_hex_token("kiv_admin_", 20);
        token = kivsim::random_hex_token("kiv_demo_", 20);
        w.tokens.push_back({"sim-admin", kivsim::sha256_hex(admin), "*", "the simulator's administrator", "", false, now, std::nullopt});
        w.tokens.push_back({"demo", kivsim::sha256_hex(token), "demo", "the demo team", "", false, now, std::nullopt});
        w.add_namespace("demo");
        w.startup["adminToken"] = admin;
        w.startup["token"] = token;
      }
      w.startup["port"] = server->port();
    }
    if (!platform.sandboxes.isolated())
      std::fprintf(stderr,
                   "kiv-sim: user namespaces are not available here: commands run by exec start in the agent's "
                   "folder but see this machine's files (/workspace is not the agent's)\n");
    // seed_demo locks World::mu itself, and the mutex is not recursive, so this call must stay
    // outside the block above.
    if (opts.seed == "demo" && !saved) kivsim::seed_demo(platform, "demo");
    platform.start_clock();
    // What the clock moves along (turns, logs, scaling) is kept every few
    // seconds; what a request changes, before it is answered.
    std::function<void()> keep_up;
    // The first save puts the tokens, port and seed on disk before anything is printed, so a run
    // that is killed later still leaves them for the next.
    if (kept) {
      {
        std::lock_guard lock(platform.world.mu);
        ++platform.world.revision;
        kept->save(platform.world);
      }
      // Refers to itself by reference, so the variable is declared outside this block to outlive
      // it. A failed save is reported and swallowed, so the next round is still scheduled.
      keep_up = [&] {
        {
          std::lock_guard lock(platform.world.mu);
          try {
            kept->save(platform.world);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "kiv-sim: %s\n", e.what());
          }
        }
        // Scheduled only after the save has finished and the lock is released, so rounds do not
        // overlap and the interval is two seconds plus the time of a save.
        platform.scheduler.after(std::chrono::seconds(2), keep_up);
      };
      platform.scheduler.after(std::chrono::seconds(2), keep_up);
    }

    std::printf("url: %s\nadmin-token: %s\ntoken: %s\n", platform.world.base_url.c_str(), admin.c_str(), token.c_str());
    if (opts.tls) std::printf("ca: %s\n", ca_path.c_str());
    // Standard output to a pipe is buffered in full, so without the flush a script waiting for the
    // URL would see nothing.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::fprintf(stderr, "kiv-sim: stopping (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    // Scheduler and server stop before the last save, so that it includes what they changed up to
    // then.
    platform.scheduler.stop();
    server->stop();
    if (kept) {
      std::lock_guard lock(platform.world.mu);
      ++platform.world.revision;
      kept->save(platform.world);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv-sim: %s\n", e.what());
    status = 1;
  }
  // The error_code form does not throw; an exception here, outside the try, would end the process.
  std::error_code ec;
  fs::remove_all(runtime, ec);
  return status;
}
