#include "commands/observability/pacing.hpp"

#include <algorithm>
#include <thread>

#include "util/interrupt.hpp"

namespace kiv {

namespace {

bool interruptible_sleep(std::chrono::milliseconds total) {
  using Clock = std::chrono::steady_clock;
  // Short slices keep the wait responsive to Ctrl-C: the flag is raised by
  // the signal handler, and a slice ends at most one slice after it.
  constexpr std::chrono::milliseconds SLICE{50};
  const auto until = Clock::now() + total;
  for (;;) {
    if (interrupt_requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return !interrupt_requested();
    std::this_thread::sleep_for(std::min(left, SLICE));
  }
}

}  // namespace

Pacing real_pacing() {
  return Pacing{
      [] { return std::chrono::steady_clock::now(); },
      [] { return std::chrono::system_clock::now(); },
      interruptible_sleep,
  };
}

}  // namespace kiv
