#pragma once
// A command's dependencies held in the test: streams in memory, the real HTTP
// client (against the fake platform), and an environment of the test's own
// whose HOME is a fresh folder, removed afterwards.
#include <filesystem>
#include <random>
#include <string>

#include "client/deps.hpp"
#include "net/http.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv::testing_deps {

struct TestDeps {
  explicit TestDeps(std::string input = {}, bool tty = false) : io(std::move(input), tty) {
    std::random_device rd;
    home = std::filesystem::temp_directory_path() / ("kiv-unit-" + std::to_string(rd()));
    std::filesystem::create_directories(home);
    env.set("HOME", home.string());
  }
  ~TestDeps() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  TestDeps(const TestDeps&) = delete;
  TestDeps& operator=(const TestDeps&) = delete;

  std::filesystem::path home;
  StringIo io;
  CurlHttpClient http;
  MapEnv env;
  Deps deps{io, http, env};
};

}  // namespace kiv::testing_deps
