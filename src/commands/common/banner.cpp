#include "commands/common/banner.hpp"

#include "util/style.hpp"
#include "util/view.hpp"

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
  std::string logo = "\n";
  for (int i = 0; i < 6; ++i) {
    logo += ROWS[i];
    if (i < 5) logo += "\n";
  }
  return styled(AMBER, logo) + "\n  " + styled(DIM, std::string("Agentic Workload Platform v") + KIV_VERSION) + "\n";
}

}  // namespace kiv
