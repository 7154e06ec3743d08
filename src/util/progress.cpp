/*
 * Draws and clears a status line from within the caller's own calls. update() checks the clock
 * first, has render_ word the state, cuts the text to the terminal and hands it to Io; finish()
 * clears it, and shown_ tells it whether a line was drawn. render_transfer_progress() stands apart
 * from the class and words one line from byte counts and elapsed time.
 */
#include "util/progress.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace kiv {

ProgressLine::ProgressLine(Io& io, Render render)
    : io_(io), render_(std::move(render)), on_(io.stderr_is_tty()) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  if (!on_) return;
  const auto now = Clock::now();
  if (now - start_ < PROGRESS_DELAY || now - last_ < PROGRESS_REDRAW) return;
  last_ = now;
  shown_ = true;
  std::string line =
      render_({done, total, std::chrono::duration_cast<std::chrono::milliseconds>(now - start_)});
  // A line longer than the terminal would wrap, and the next redraw could
  // only erase its last row.
  if (const std::size_t columns = io_.stderr_columns(); columns > 1 && cp_len(line) >= columns) {
    // With 80 columns, a line of 80 or more is cut to 79.
    line = cp_cut(line, columns - 1);
  }
  io_.status_line(line);
}

void ProgressLine::finish() {
  if (!shown_) return;
  shown_ = false;
  io_.clear_status_line();
}

namespace {

std::string time_left(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string size(std::uint64_t n) { return _fmt_size(static_cast<std::int64_t>(n)); }

}  // namespace

std::string render_transfer_progress(std::string_view what, const ProgressState& s) {
  std::string line = std::string(what) + "... " + size(s.done);
  if (s.total > 0) {
    // The clamp holds the percentage at 100 when more bytes are reported than the total.
    const std::uint64_t done = std::min(s.done, s.total);
    line += " of " + size(s.total) + " (" + std::to_string(done * 100 / s.total) + "%)";
  }
  const auto ms = static_cast<std::uint64_t>(s.elapsed.count());
  if (ms == 0 || s.done == 0) return line;
  const std::uint64_t rate = s.done * 1000 / ms;  // bytes a second
  line += ", " + size(rate) + "/s";
  // Rounded up: 1050 bytes left at 100 a second give 11 s, not 10.
  if (s.total > s.done && rate > 0) line += ", " + time_left((s.total - s.done + rate - 1) / rate) + " left";
  return line;
}

}  // namespace kiv
