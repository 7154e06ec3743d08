#pragma once
// A command's dependencies held in the test: streams in memory, the real HTTP
// client (against the fake platform), and an environment of the test's own
// whose HOME is a fresh one.
#include <string>

#include "client/deps.hpp"
#include "net/http.hpp"
#include "support/home.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv::testing_deps {

struct TestDeps {
  explicit TestDeps(std::string input = {}, bool tty = false) : io(std::move(input), tty) {
    env.set("HOME", home.path().string());
  }

  kivtest::KivHome home;
  StringIo io;
  CurlHttpClient http;
  MapEnv env;
  Deps deps{io, http, env};
};

}  // namespace kiv::testing_deps
