#pragma once
// Output goes through stdio: one buffer for stdout, flushed at exit or where a
// stream needs every line on the screen at once; stderr is unbuffered.
#include <string_view>

namespace kiv {

void out(std::string_view text);
void outln(std::string_view text = {});
void err(std::string_view text);
void errln(std::string_view text = {});
void flush_out();

}  // namespace kiv
