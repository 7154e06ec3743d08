// Libraries opened on first use (util/dynlib.hpp).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/dynlib.hpp"

namespace kiv {
namespace {

// Gives the text of the failure, or an empty string when the symbol is found, which matches
// neither expectation below.
std::string failure_of(const char* library, const char* symbol) {
  try {
    lazy_symbol(library, symbol);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(DynLib, AMissingLibraryOrSymbolIsNamed) {
  // Only the start is compared, because the reason after the colon depends on the system's loader.
  EXPECT_TRUE(failure_of("libkiv-none.so.0", "f").starts_with("cannot load libkiv-none.so.0: "));
  EXPECT_EQ(failure_of("libc.so.6", "kiv_no_such_symbol"), "cannot load libc.so.6: kiv_no_such_symbol is missing");
  // The cast must repeat strlen's real signature; the compiler cannot check it.
  const auto length = reinterpret_cast<std::size_t (*)(const char*)>(lazy_symbol("libc.so.6", "strlen"));
  EXPECT_EQ(length("abcd"), 4u);
}

}  // namespace
}  // namespace kiv
