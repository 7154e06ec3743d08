#pragma once
// Ctrl-C is the process's default (end at once) except inside an
// InterruptScope, where it only raises a flag that blocking loops poll; the
// interrupted system call returns EINTR rather than being restarted. Scopes
// nest: only the outermost one installs the handler and starts with a clear
// flag, so an inner scope never loses a Ctrl-C that is already pending.
namespace kiv {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

bool interrupt_requested();
void clear_interrupt();

// Thrown by blocking reads that saw the flag.
struct Interrupted {};

}  // namespace kiv
