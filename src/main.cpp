#include <cstdio>

#include "cli/tree.hpp"

int main(int argc, char** argv) {
  const int status = kiv::run_kiv(argc, argv);
  std::fflush(stdout);
  return status;
}
