#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Reads one line without echo from the terminal; without a terminal, one line
// from standard input. Nothing on end of input or Ctrl-C.
std::optional<std::string> read_hidden(std::string_view prompt);

}  // namespace kiv
