#pragma once
// Terminal styles. They are written whether or not stdout is a terminal:
// scripts that capture output see the same bytes a user sees.
namespace kiv {

inline constexpr const char* RESET = "\x1b[0m";
inline constexpr const char* BOLD = "\x1b[1m";
inline constexpr const char* DIM = "\x1b[2m";
inline constexpr const char* RED = "\x1b[31m";
inline constexpr const char* GREEN = "\x1b[32m";
inline constexpr const char* YELLOW = "\x1b[33m";
inline constexpr const char* BLUE = "\x1b[34m";
inline constexpr const char* MAGENTA = "\x1b[35m";
inline constexpr const char* CYAN = "\x1b[36m";
inline constexpr const char* WHITE = "\x1b[37m";
inline constexpr const char* AMBER = "\x1b[38;5;214m";
inline constexpr const char* GRAY = "\x1b[38;5;240m";
inline constexpr const char* CLEAR = "\x1b[2J\x1b[H";

}  // namespace kiv
