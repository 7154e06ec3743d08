#pragma once
// The clocks and the sleep of the commands that wait or refresh on their
// own (`eval run --wait`, `scaling --watch`, `audit --since 24h`), handed in
// so that a test can drive a whole poll sequence without waiting it out.
#include <chrono>
#include <functional>

namespace kiv {

struct Pacing {
  // Monotonic: deadlines, untouched by changes of the wall clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The UTC wall clock.
  std::function<std::chrono::system_clock::time_point()> wall;
  // Sleeps for the given time; false when Ctrl-C cut it short (inside an
  // InterruptScope).
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// The process's own clocks, and a sleep that a Ctrl-C ends at once.
Pacing real_pacing();

}  // namespace kiv
