// Libraries opened on first use (util/dynlib.hpp).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "util/dynlib.hpp"

namespace kiv {
namespace {

std::string failure_of(const char* library, const char* symbol) {
  try {
    lazy_symbol(library, symbol);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(DynLib, AMissingLibraryOrSymbolIsNamed) {
  EXPECT_TRUE(failure_of("libkiv-none.so.0", "f").starts_with("cannot load libkiv-none.so.0: "));
  EXPECT_EQ(failure_of("libc.so.6", "kiv_no_such_symbol"), "cannot load libc.so.6: kiv_no_such_symbol is missing");
  const auto length = reinterpret_cast<std::size_t (*)(const char*)>(lazy_symbol("libc.so.6", "strlen"));
  EXPECT_EQ(length("abcd"), 4u);
}

// A command may end before the library it began loading is there: the
// loading thread must not touch what the exit tears down (a sanitized build
// reports it, and the child's status shows it).
TEST(DynLib, ExitingWhileALibraryIsStillLoadingIsClean) {
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int k = 0; k < 4; ++k) preload_library(k % 2 ? "libkiv-none.so.0" : "libc.so.6");
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", status " << status;
  }
}

}  // namespace
}  // namespace kiv
