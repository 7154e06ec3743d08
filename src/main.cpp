/*
 * Hands console, HTTP client and environment to run_kiv, returning its status.
 */
#include "cli/tree.hpp"
#include "util/env.hpp"
#include "util/io.hpp"

int main(int argc, char** argv) {
  kiv::StdIo io;
  kiv::CurlHttpClient http;
  kiv::ProcessEnv env;
  kiv::Deps deps{io, http, env};
  return kiv::run_kiv(argc, argv, deps);
}
