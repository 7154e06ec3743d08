#include "util/io.hpp"

#include <cstdio>

namespace kiv {

void out(std::string_view t) { std::fwrite(t.data(), 1, t.size(), stdout); }
void outln(std::string_view t) {
  out(t);
  std::fputc('\n', stdout);
}
void err(std::string_view t) {
  std::fflush(stdout);  // keep the two streams in order on a shared terminal
  std::fwrite(t.data(), 1, t.size(), stderr);
}
void errln(std::string_view t) {
  err(t);
  std::fputc('\n', stderr);
}
void flush_out() { std::fflush(stdout); }

}  // namespace kiv
