/*
 * Prints one line, then unwinds with ExitRequest instead of returning.
 */
#include "commands/resources/write_support.hpp"

#include "util/view.hpp"

namespace kiv {

void fail_plain(Deps& deps, std::string_view line) {
  deps.io.errln(line);
  throw ExitRequest{1};
}

}  // namespace kiv
