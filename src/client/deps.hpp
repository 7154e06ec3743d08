#pragma once
// What a command reaches outside itself, handed to every handler: the
// standard streams, the HTTP client and the environment (HOME above all,
// where the configuration lives). main builds the real ones; tests pass
// in-memory ones and run a command in process.
#include "net/http.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv {

struct Deps {
  Io& io;
  HttpClient& http;
  const Env& env;
};

}  // namespace kiv
