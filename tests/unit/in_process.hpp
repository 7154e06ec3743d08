#pragma once
// Runs kiv in the test's own process: the whole command line through the
// real tree and dispatch, with standard streams in memory, a scripted HTTP
// client and a fresh HOME. For command-level cases that need no real socket;
// the end-to-end tests run the binary itself.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/tree.hpp"
#include "support/scripted_http.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv::testing_run {

inline constexpr const char* PLATFORM = "http://platform.test";

class InProcess {
 public:
  InProcess() {
    std::random_device rd;
    home_ = std::filesystem::temp_directory_path() / ("kiv-inproc-" + std::to_string(rd()));
    std::filesystem::create_directories(home_);
    env.set("HOME", home_.string());
  }
  ~InProcess() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  // Stores one context for PLATFORM and makes it the active one.
  void login(const std::string& token = "tok", const std::string& ns = "team-a") {
    std::filesystem::create_directories(home_ / ".kiv");
    std::ofstream(home_ / ".kiv" / "config.json")
        << R"({"version": 1, "contexts": {"t": {"url": ")" << PLATFORM << R"(", "token": ")" << token
        << R"(", "namespace": ")" << ns << R"("}}, "currentContext": "t"})";
  }

  // Runs `kiv args...` with `input` on standard input; gives the status.
  int run(const std::vector<std::string>& args, std::string input = {}) {
    io_ = std::make_unique<StringIo>(std::move(input), tty);
    Deps deps{*io_, http, env};
    std::vector<const char*> argv{"kiv"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return run_kiv(static_cast<int>(argv.size()), argv.data(), deps);
  }
  const std::string& out() { return io_->out_text(); }
  const std::string& err() const { return io_->err_text(); }
  const std::filesystem::path& home() const { return home_; }

  kivtest::ScriptedHttp http;
  MapEnv env;
  bool tty = false;  // whether the standard streams count as a terminal

 private:
  std::filesystem::path home_;
  std::unique_ptr<StringIo> io_;
};

}  // namespace kiv::testing_run
