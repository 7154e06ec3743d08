#pragma once
// The pieces every view is made of, kept here so that no family defines its
// own: a styled piece, the tick that starts a success line, the cross of a
// failed step, the warning mark, a heading, a labelled field line and the em
// dash of a value that was not given.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/style.hpp"

namespace kiv {

inline constexpr std::string_view EM_DASH = "—";  // U+2014: a value the platform did not give
inline constexpr std::string_view TICK = "✓";
inline constexpr std::string_view CROSS = "✗";

// style + text + RESET.
std::string styled(std::string_view style, std::string_view text);

// A styled piece built in place at the end of `out`: the style, what `body`
// appends to `out`, then RESET. For text written piece by piece (a stream's
// events) that would otherwise be copied into a piece of its own first.
template <class Body>
void append_styled(std::string& out, std::string_view style, Body&& body) {
  out.append(style);
  body(out);
  out.append(RESET);
}

// The green tick.
std::string tick();
// The red cross.
std::string cross();
// "Warning:" in yellow, for a line or a prompt that goes on with the text.
std::string warning_mark();

// A heading: the text in amber and bold.
std::string heading(std::string_view text);
// A section title: a blank line, the heading indented by two, and a blank line.
std::string section_title(std::string_view text);

// A detail field line: two spaces, the label left-justified to `width` code
// points, one space, the value, and the line end.
std::string field_line(std::string_view label, std::size_t width, std::string_view value);

}  // namespace kiv
