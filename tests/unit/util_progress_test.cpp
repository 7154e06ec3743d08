// The words of the progress line: bytes, the share of a known size, the
// rate and the time left.
#include <gtest/gtest.h>

#include "util/io.hpp"
#include "util/progress.hpp"

namespace kiv {
namespace {

using std::chrono::milliseconds;

TEST(TransferProgress, BytesShareRateAndTimeLeft) {
  const struct {
    ProgressState state;
    const char* line;
  } cases[] = {
      {{0, 0, milliseconds{0}}, "Downloading a... 0 B"},
      {{0, 5000, milliseconds{900}}, "Downloading a... 0 B of 5.0 KB (0%)"},
      {{1500, 0, milliseconds{1000}}, "Downloading a... 1.5 KB, 1.5 KB/s"},
      {{12'300'000, 50'000'000, milliseconds{3000}}, "Downloading a... 12.3 MB of 50.0 MB (24%), 4.1 MB/s, 10 s left"},
      {{1'000'000, 10'000'000, milliseconds{10000}},
       "Downloading a... 1.0 MB of 10.0 MB (10%), 100.0 KB/s, 1 min 30 s left"},
      {{1000, 1'000'000, milliseconds{10000}}, "Downloading a... 1.0 KB of 1.0 MB (0%), 100 B/s, 2 h 46 min left"},
      {{5000, 5000, milliseconds{2000}}, "Downloading a... 5.0 KB of 5.0 KB (100%), 2.5 KB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_transfer_progress("Downloading a", c.state), c.line) << c.line;
}

// A line written to standard error without the Io (the API trace) first
// removes the progress line, which would otherwise swallow it; once the Io
// that drew it is gone, there is nothing to remove.
TEST(TransferProgress, OtherLinesOnStandardErrorRemoveTheStatusLine) {
  {
    StringIo io;
    io.status_line("Uploading a... 1.0 KB");
    clear_shown_status_line();
    io.errln("next");
    EXPECT_EQ(io.err_text(), "\r\x1b[KUploading a... 1.0 KB\r\x1b[Knext\n");
    io.status_line("Uploading a... 2.0 KB");
  }
  clear_shown_status_line();
}

}  // namespace
}  // namespace kiv
