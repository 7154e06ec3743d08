#include "commands/conversations/spinner.hpp"

#include <chrono>

#include "util/style.hpp"
#include "util/view.hpp"

namespace kiv {

namespace {

constexpr const char* FRAMES[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::size_t FRAME_COUNT = sizeof(FRAMES) / sizeof(FRAMES[0]);
constexpr std::chrono::milliseconds FRAME_TIME{80};

}  // namespace

std::string render_spinner_frame(std::size_t frame, std::string_view label) {
  return "\r  " + styled(AMBER, FRAMES[frame % FRAME_COUNT]) + " " + styled(DIM, std::string(label) + "...");
}

std::string spinner_clear() { return "\r" + std::string(60, ' ') + "\r"; }

Spinner::Spinner(Io& io, std::string label) : io_(io), label_(std::move(label)) {
  if (!io_.stdout_is_tty()) return;
  io_.flush();  // what the caller printed goes out before the first frame
  thread_ = std::thread([this] { draw(); });
}

Spinner::~Spinner() { stop(); }

void Spinner::stop() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Spinner::draw() {
  try {
    std::unique_lock<std::mutex> lock(mu_);
    std::size_t frame = 0;
    do {
      lock.unlock();
      io_.out(render_spinner_frame(frame++, label_));
      io_.flush();
      lock.lock();
    } while (!cv_.wait_for(lock, FRAME_TIME, [this] { return stopping_; }));
    lock.unlock();
    io_.out(spinner_clear());
    io_.flush();
  } catch (...) {
    // The terminal has gone (the write failure is already reported): there
    // is nothing left to draw on, and the main thread carries on.
  }
}

RelayIo::~RelayIo() {
  try {
    flush();
  } catch (...) {
    // Reported by the inner Io already; a destructor has nowhere to send it.
  }
}

std::optional<std::string> RelayIo::read_line(std::string_view prompt, bool hidden) {
  before();
  return inner_.read_line(prompt, hidden);
}

std::optional<std::string> RelayIo::read_edited_line(std::string_view prompt) {
  before();
  return inner_.read_edited_line(prompt);
}

void RelayIo::write_out(std::string_view bytes) {
  before();
  inner_.out(bytes);
  inner_.flush();
}

void RelayIo::write_err(std::string_view bytes) {
  before();
  err_.append(bytes);
  inner_.err(bytes);
}

void RelayIo::before() {
  if (before_) before_();
}

}  // namespace kiv
