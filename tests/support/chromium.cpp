/*
 * Finds a Chromium on PATH, starts it headless and polls its profile folder until it has written
 * its DevTools port. If there is no browser or it does not come up in time, the port stays 0 and a
 * reason is kept, so construction does not throw for either case.
 */
#include "support/chromium.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace kivtest {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Folder order outranks the name: chromium-browser in an earlier folder wins over chromium in a
// later one.
std::optional<std::string> find_chromium() {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"})
      if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return std::nullopt;
}

}  // namespace

Chromium::Chromium() : profile_("kiv-test-chromium-") {
  const auto program = find_chromium();
  if (!program) {
    why_not_ = "Chromium is not installed (scripts/setup --tests installs the chromium package)";
    return;
  }
  RunOptions options;
  options.timeout = milliseconds(120000);
  options.env = {{"HOME", profile_.path().string()}};
  process_ = std::make_unique<Process>(
      *program,
      std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--remote-debugging-port=0", "--user-data-dir=" + profile_.path().string(), "about:blank"},
      options);
  // Chromium writes the port it listens on into the profile once it is up.
  const auto until = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    // The file may be missing or still empty; the read then fails and the loop tries again.
    std::ifstream f(profile_ / "DevToolsActivePort");
    int port = 0;
    if (f >> port && port > 0) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Killing first keeps wait() from sitting out the process timeout.
  process_->send_signal(SIGKILL);
  why_not_ = "Chromium could not start: " + process_->wait().err.substr(0, 2000);
}

Chromium::~Chromium() {
  if (process_) {
    process_->send_signal(SIGTERM);
    // Waiting here ends the browser before profile_ is destroyed.
    process_->wait();
  }
}

}  // namespace kivtest
