#pragma once
// The one progress line of long work (uploads, downloads, copies, skill
// transfers, memory imports and exports): shown on standard error only when
// it is a terminal and the work has run longer than a moment, redrawn in
// place at most a few times a second as the caller reports how far it got
// (no thread or timer of its own), and cleared when the work ends or when
// anything else is written (Io::status_line).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/io.hpp"

namespace kiv {

struct ProgressState {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0 when not known
  std::chrono::milliseconds elapsed{0};
};

// The moment after which long work shows its progress, and the least time
// between two redraws.
inline constexpr std::chrono::milliseconds PROGRESS_DELAY{700};
inline constexpr std::chrono::milliseconds PROGRESS_REDRAW{100};

class ProgressLine {
 public:
  using Render = std::function<std::string(const ProgressState&)>;
  // `render` words the line; the clock starts now.
  ProgressLine(Io& io, Render render);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // How far the work got; `total` 0 when its size is not known.
  void update(std::uint64_t done, std::uint64_t total = 0);
  // The line removed now, before the work's own result is printed.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  Io& io_;
  Render render_;
  bool on_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now(), last_{};
};

// "{what}... {done} of {total} ({n}%), {rate}/s, {time} left", or without
// the total "{what}... {done}, {rate}/s"; sizes as _fmt_size, the time left
// as "{s} s", "{m} min {s} s" or "{h} h {m} min". The rate and the time
// left appear once there is a rate to speak of.
std::string render_transfer_progress(std::string_view what, const ProgressState& s);

}  // namespace kiv
