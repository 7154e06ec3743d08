/*
 * Each message is built as one string, colour codes and newline included, and handed over in a
 * single Io::err call, which first flushes pending output and clears a status line. The fail
 * functions print first and throw ExitRequest after.
 */
#include "util/diagnostic.hpp"

#include <string>

#include "util/exit.hpp"
#include "util/io.hpp"
#include "util/style.hpp"
#include "util/view.hpp"

namespace kiv {

void error_line(Io& io, std::string_view message) {
  std::string line;
  // Room for the prefix, colour codes and newline, a size hint only.
  line.reserve(message.size() + 20);
  line.append(RED).append("Error: ").append(message).append(RESET).push_back('\n');
  io.err(line);
}

void failure_line(Io& io, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append(RED).append(text).append(RESET).push_back('\n');
  io.err(line);
}

void cross_line(Io& io, std::string_view message) {
  std::string line = cross();
  line.push_back(' ');
  line.append(message).push_back('\n');
  io.err(line);
}

void warning_line(Io& io, std::string_view message) {
  std::string line = warning_mark();
  line.push_back(' ');
  line.append(message).push_back('\n');
  io.err(line);
}

void fail(Io& io, std::string_view message, int status) {
  // StdIo::write_out ends here too, with out_failed_ already set, so the flush inside err cannot
  // fail again.
  error_line(io, message);
  throw ExitRequest{status};
}

void fail_with(Io& io, std::string_view text, int status) {
  failure_line(io, text);
  throw ExitRequest{status};
}

void fail_plain(Io& io, std::string_view text, int status) {
  io.errln(text);
  throw ExitRequest{status};
}

}  // namespace kiv
