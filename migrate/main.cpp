// migrate_v1_to_v1beta2: the transformer that `kiv migrate-agents` runs from
// its own folder.
//
//   migrate_v1_to_v1beta2 classify        stdin: a JSON list of stored Agents
//   migrate_v1_to_v1beta2 transform_spec  stdin: one stored Agent
//
// The answer is one JSON value on standard output. Bad input is reported on
// standard error with status 1, a bad command line with status 2.
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "migrate/transform.hpp"

namespace {

constexpr const char* USAGE = "usage: migrate_v1_to_v1beta2 classify|transform_spec  (JSON on standard input)\n";

int fail(const std::string& what) {
  std::cerr << "migrate_v1_to_v1beta2: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << USAGE;
    return 2;
  }
  const std::string op = argv[1];
  if (op != "classify" && op != "transform_spec") {
    std::cerr << USAGE;
    return 2;
  }
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) return fail("cannot read standard input");
  kiv_migrate::Json in;
  try {
    in = kiv_migrate::Json::parse(input);
  } catch (const std::exception& e) {
    return fail(op + ": the input is not JSON: " + e.what());
  }
  try {
    const kiv_migrate::Json out = op == "classify" ? kiv_migrate::classify(in) : kiv_migrate::transform_spec(in);
    // Text that is not valid UTF-8 comes out repaired rather than ending the
    // run half-written.
    std::cout << out.dump(-1, ' ', false, kiv_migrate::Json::error_handler_t::replace) << "\n";
  } catch (const std::exception& e) {
    return fail(op + ": " + e.what());
  }
  std::cout.flush();
  if (!std::cout) return fail("cannot write standard output");
  return 0;
}
