#pragma once
// The manual page kiv(1), written from the command tree itself (read back
// through CliCommand), so every command, option and Examples block in it is
// the one the parser knows. The build runs a small program that prints it.
#include <string>
#include <string_view>

#include "util/cli_support.hpp"

namespace kiv {

// The program's description, as the parser shows it at the top of the help.
inline constexpr const char* KIV_DESCRIPTION = "CLI for the Kiv agentic workload platform";

struct ManualInfo {
  std::string version;  // "0.2.0"
  std::string date;     // the page's date, "2025-01-31"
};

// The page in roff (man macros) for `root`, the whole tree.
std::string render_manual(const CliCommand& root, const ManualInfo& info);

// Text set for roff: "\" and "-" escaped, every character outside ASCII as
// a \[uXXXX] escape (the page then reads the same in any locale), and a line
// that would begin with "." or "'" guarded.
std::string roff_text(std::string_view text);

}  // namespace kiv
