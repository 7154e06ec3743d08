/*
 * Keeps jobs in a map ordered by due time and runs them one by one on a single owned thread.
 * after() adds a job and wakes the loop, which sleeps until the earliest due time; stop() empties
 * the map and joins.
 */
#include "state/scheduler.hpp"

#include <cstdio>
#include <exception>

namespace kivsim {

Scheduler::Scheduler() : thread_([this] { loop(); }) {}

Scheduler::~Scheduler() { stop(); }

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  cv_.notify_all();
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  // A job that calls stop() is already on thread_, which cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Scheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto due = jobs_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    // Taken out before unlocking, so fn may call after() or stop() without deadlock.
    std::function<void()> fn = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-sim: a scheduled job failed: %s\n", e.what());
    }
    lock.lock();
  }
}

}  // namespace kivsim
