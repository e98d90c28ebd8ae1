// A signal handler that only sets a flag; the work loops check it between rows.
#include "host/interrupt.h"

#include <csignal>

namespace lanterns {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;

void onSignal(int) { gInterrupted = 1; }
}  // namespace

void installInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return gInterrupted != 0; }

void setInterruptRequested(bool value) { gInterrupted = value ? 1 : 0; }

}  // namespace lanterns
