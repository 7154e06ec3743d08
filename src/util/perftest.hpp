#pragma once
// The timing kit of the *_perftest.cc programs beside the code they measure:
// each times a speed trick against its plain form on the same input and
// prints both. They are built on request only (bench/ab.py) and assert
// nothing about time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kiv::perftest {

// The fastest of `rounds` runs of `work`, in milliseconds: the least
// disturbed by whatever else the machine is doing.
inline double best_ms(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// One line: what was timed, the form the code uses, the other form, and the
// first's time over the second's.
inline void report(const char* what, const char* used, double used_ms, const char* other, double other_ms) {
  std::printf("%-34s %-10s %8.3f ms   %-10s %8.3f ms   ratio %.2f\n", what, used, used_ms, other, other_ms,
              used_ms / other_ms);
}

// Keeps a result alive so that the compiler cannot drop the work.
inline void keep(std::size_t x) {
  static volatile std::size_t sink;
  sink = sink + x;
}

// The cells of row i of a list of agents, as the table gets them from the
// answer bench/agents_server.py gives.
inline std::vector<std::string> agent_cells(int i) {
  const char* phases[] = {"Running", "Pending", "Creating", "Failed", "Scheduled"};
  char name[32], ns[16], uptime[16], url[64], pods[8], cost[16];
  std::snprintf(name, sizeof name, "agent-%05d", i);
  std::snprintf(ns, sizeof ns, "team-%d", i % 7);
  std::snprintf(uptime, sizeof uptime, "%dd%dh", i % 30, i % 24);
  std::snprintf(url, sizeof url, "https://agent-%05d.apps.example.test", i);
  std::snprintf(pods, sizeof pods, "%d/2", i % 3);
  std::snprintf(cost, sizeof cost, "$%d.%02d", (i * 31) % 200, i % 100);
  const bool task = i % 4 == 0;
  return {ns,   name, task ? "t" : "s", phases[i % 5], uptime, i % 2 ? "claude-sonnet-4, gpt-4.1-mini" : "claude-sonnet-4",
          task ? "\xE2\x80\x94" : pods, "15.8K", cost, task ? "\xE2\x80\x94" : url, "github, slack", "triage, review"};
}

}  // namespace kiv::perftest
