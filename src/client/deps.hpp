#pragma once
// What a command reaches outside itself, handed to every handler: the
// standard streams, the HTTP client and the environment (HOME above all,
// where the configuration lives), and the configuration once it has been
// read. main builds the real ones; tests pass in-memory ones and run a
// command in process.
#include <memory>

#include "net/http.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

namespace kiv {

// The configuration as the command read it (client/config.hpp): read at its
// first use and kept for the rest of the command.
struct ConfigCache;
std::shared_ptr<ConfigCache> new_config_cache();

struct Deps {
  Io& io;
  HttpClient& http;
  const Env& env;
  // Shared by the Deps made from this one (other streams, the same
  // configuration): pass it along.
  std::shared_ptr<ConfigCache> config = new_config_cache();
};

}  // namespace kiv
