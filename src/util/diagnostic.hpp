#pragma once
// The one way a command tells the user that something failed or is in
// doubt: one line on standard error, in the form its kind takes, and for a
// failure that ends the command, ExitRequest after it.
#include <string_view>

namespace kiv {

class Io;

// "Error: {message}", red.
void error_line(Io& io, std::string_view message);
// A failure told in the command's own words: the text, red.
void failure_line(Io& io, std::string_view text);
// "✗ {message}": the red cross, then the message.
void cross_line(Io& io, std::string_view message);
// "Warning: {message}": the yellow mark, then the message.
void warning_line(Io& io, std::string_view message);

// The error line, then ExitRequest{status}.
[[noreturn]] void fail(Io& io, std::string_view message, int status = 1);
// The failure line, then ExitRequest{status}.
[[noreturn]] void fail_with(Io& io, std::string_view text, int status = 1);
// The text as it is, uncoloured (a usage line), then ExitRequest{status}.
[[noreturn]] void fail_plain(Io& io, std::string_view text, int status = 1);

}  // namespace kiv
