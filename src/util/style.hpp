#pragma once
// Terminal styles. They are written whether or not stdout is a terminal:
// scripts that capture output see the same bytes a user sees. The one
// exception is the user's own say: NO_COLOR (any non-empty value) turns the
// styles off, and TERM=dumb turns off the screen controls as well.
//
// The names read like constants and are meant to be used as such; only
// choose_styles(), once at start-up, changes what they hold.
namespace kiv {

class Env;

namespace style_detail {

struct Sequences {
  const char* reset = "\x1b[0m";
  const char* bold = "\x1b[1m";
  const char* dim = "\x1b[2m";
  const char* red = "\x1b[31m";
  const char* green = "\x1b[32m";
  const char* yellow = "\x1b[33m";
  const char* blue = "\x1b[34m";
  const char* magenta = "\x1b[35m";
  const char* cyan = "\x1b[36m";
  const char* white = "\x1b[37m";
  const char* amber = "\x1b[38;5;214m";
  const char* gray = "\x1b[38;5;240m";
  const char* clear = "\x1b[2J\x1b[H";
};

inline Sequences active;

}  // namespace style_detail

inline const char* const& RESET = style_detail::active.reset;
inline const char* const& BOLD = style_detail::active.bold;
inline const char* const& DIM = style_detail::active.dim;
inline const char* const& RED = style_detail::active.red;
inline const char* const& GREEN = style_detail::active.green;
inline const char* const& YELLOW = style_detail::active.yellow;
inline const char* const& BLUE = style_detail::active.blue;
inline const char* const& MAGENTA = style_detail::active.magenta;
inline const char* const& CYAN = style_detail::active.cyan;
inline const char* const& WHITE = style_detail::active.white;
inline const char* const& AMBER = style_detail::active.amber;
inline const char* const& GRAY = style_detail::active.gray;
inline const char* const& CLEAR = style_detail::active.clear;

struct StyleChoice {
  bool colours = true;          // colours and text attributes (bold, dim)
  bool screen_control = true;   // clearing the screen
};

// What the environment asks for: NO_COLOR set and not empty, or TERM=dumb,
// turns the colours off; TERM=dumb also the screen controls, which a dumb
// terminal would print as text.
StyleChoice styles_wanted(const Env& env);

// Sets the styles for the rest of the process. Called once, before anything
// is rendered: renderers may keep a styled piece they built once.
void use_styles(StyleChoice choice);
inline void choose_styles(const Env& env) { use_styles(styles_wanted(env)); }

}  // namespace kiv
