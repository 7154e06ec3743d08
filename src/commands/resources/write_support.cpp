#include "commands/resources/write_support.hpp"

#include "util/style.hpp"

namespace kiv {

std::string tick() { return std::string(GREEN) + "✓" + RESET; }

void fail_plain(Deps& deps, std::string_view line) {
  deps.io.errln(line);
  throw ExitRequest{1};
}

}  // namespace kiv
