/*
 * Decides from the environment which escape sequences may be written, then puts them, or empty
 * strings, into the shared set that the style names refer to.
 */
#include "util/style.hpp"

#include "util/env.hpp"
#include "util/table.hpp"

namespace kiv {

StyleChoice styles_wanted(const Env& env) {
  const auto no_color = env.get("NO_COLOR");
  const auto term = env.get("TERM");
  const bool dumb = term && *term == "dumb";
  return StyleChoice{.colours = !(no_color && !no_color->empty()) && !dumb, .screen_control = !dumb};
}

void use_styles(StyleChoice choice) {
  // A fresh set holds the default sequences, whatever an earlier call left in the active one.
  const style_detail::Sequences on;
  style_detail::Sequences& s = style_detail::active;
  const auto pick = [&](const char* seq) { return choice.colours ? seq : ""; };
  s.reset = pick(on.reset);
  s.bold = pick(on.bold);
  s.dim = pick(on.dim);
  s.red = pick(on.red);
  s.green = pick(on.green);
  s.yellow = pick(on.yellow);
  s.blue = pick(on.blue);
  s.magenta = pick(on.magenta);
  s.cyan = pick(on.cyan);
  s.white = pick(on.white);
  s.amber = pick(on.amber);
  s.gray = pick(on.gray);
  s.clear = choice.screen_control ? on.clear : "";
  // This reads DIM and GRAY again, so it must follow the assignments above.
  restyle_coloured_table();
}

}  // namespace kiv
