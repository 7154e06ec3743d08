#pragma once
// The "Thinking..." line shown while the assistant waits for the model, and
// the relay that keeps everything else off the terminal until that line is
// gone.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/io.hpp"

namespace kiv {

// One drawing of the spinner line: a carriage return, two spaces, the frame
// in amber, a space and "{label}..." dim, no line break. Frames cycle through
// the ten Braille dots.
std::string render_spinner_frame(std::size_t frame, std::string_view label);

// What stopping the spinner writes: a carriage return, 60 spaces and a
// carriage return.
std::string spinner_clear();

// Draws the spinner line on a thread of its own, every 80 ms, until stopped.
// It draws only when standard output is a terminal: frames and carriage
// returns have no place in a file or a pipe. At least one frame is drawn once
// started. While it runs, the thread owns `io`: the caller writes nothing to
// it (route its writes through a RelayIo whose hook stops the spinner).
class Spinner {
 public:
  Spinner(Io& io, std::string label);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Returns once the line has been cleared and the thread has ended; a
  // second call does nothing.
  void stop();

 private:
  void draw();

  Io& io_;
  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// An Io that hands everything on to another one, first running `before`
// (stopping a spinner, say), so a call that prints while the spinner runs
// prints only after its line has been cleared. It also keeps a copy of what
// went to standard error, from which a caller can tell why a call failed.
class RelayIo final : public Io {
 public:
  explicit RelayIo(Io& inner, std::function<void()> before = {}) : inner_(inner), before_(std::move(before)) {}
  ~RelayIo() override;  // hands on what is still held

  bool stdin_is_tty() const override { return inner_.stdin_is_tty(); }
  bool stdout_is_tty() const override { return inner_.stdout_is_tty(); }
  std::optional<std::string> read_line(std::string_view prompt, bool hidden) override;
  std::optional<std::string> read_edited_line(std::string_view prompt) override;

  const std::string& err_text() const { return err_; }

 protected:
  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override;

 private:
  void before();

  Io& inner_;
  std::function<void()> before_;
  std::string err_;
};

}  // namespace kiv
