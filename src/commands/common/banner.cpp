#include "commands/common/banner.hpp"

#include "util/style.hpp"

namespace kiv {

std::string kiv_logo() {
  // "KIV" in the six-row ANSI Shadow font, one blank column between letters.
  static const char* const ROWS[] = {
      "  ██╗  ██╗ ██╗ ██╗   ██╗",
      "  ██║ ██╔╝ ██║ ██║   ██║",
      "  █████╔╝  ██║ ██║   ██║",
      "  ██╔═██╗  ██║ ╚██╗ ██╔╝",
      "  ██║  ██╗ ██║  ╚████╔╝",
      "  ╚═╝  ╚═╝ ╚═╝   ╚═══╝",
  };
  std::string s = std::string(AMBER) + "\n";
  for (int i = 0; i < 6; ++i) {
    s += ROWS[i];
    if (i < 5) s += "\n";
  }
  s += std::string(RESET) + "\n  " + DIM + "Agentic Workload Platform v" + KIV_VERSION + RESET + "\n";
  return s;
}

}  // namespace kiv
