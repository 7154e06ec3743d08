/*
 * Counts nested scopes so that the outermost one swaps the SIGINT handler in and puts the previous
 * one back.
 */
#include "util/interrupt.hpp"

#include <csignal>

namespace kiv {

namespace {
// Written by the signal handler, hence the type.
volatile std::sig_atomic_t g_interrupted = 0;
int g_depth = 0;
struct sigaction g_previous {};

extern "C" void on_sigint(int) { g_interrupted = 1; }
}  // namespace

InterruptScope::InterruptScope() {
  if (g_depth++ > 0) return;
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read must return EINTR
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptScope::~InterruptScope() {
  // With two scopes open, the inner one leaves 1 here.
  if (--g_depth > 0) return;
  sigaction(SIGINT, &g_previous, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }
void clear_interrupt() { g_interrupted = 0; }

}  // namespace kiv
