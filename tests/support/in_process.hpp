#pragma once
// Runs kiv in the test's own process: the whole command line through the
// real tree and dispatch, with standard streams in memory, a scripted HTTP
// client and a fresh HOME. For command-level cases that need no real socket;
// the end-to-end tests run the binary itself.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/tree.hpp"
#include "support/home.hpp"
#include "support/scripted_http.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv::testing_run {

inline constexpr const char* PLATFORM = "http://platform.test";

class InProcess {
 public:
  InProcess() { env.set("HOME", home_.path().string()); }

  // Stores a context "t" for PLATFORM and makes it the active one.
  void login(const std::string& token = "tok", const std::string& ns = "team-a") {
    home_.login(PLATFORM, token, ns, "t");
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
  const std::filesystem::path& home() const { return home_.path(); }

  kivtest::ScriptedHttp http;
  MapEnv env;
  bool tty = false;  // whether the standard streams count as a terminal

 private:
  kivtest::KivHome home_;
  std::unique_ptr<StringIo> io_;
};

}  // namespace kiv::testing_run
