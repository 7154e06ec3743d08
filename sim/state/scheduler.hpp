#pragma once
// One thread that runs small jobs at their time: the scripted agents' next
// steps, eval runs, the periodic ticks.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kivsim {

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();  // stop()
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs fn on the scheduler's thread after `delay` (jobs due at the same
  // time run in the order they were given).
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Jobs not yet run are dropped.
  void stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kivsim
