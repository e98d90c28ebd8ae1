// A handler for Ctrl-C and termination that only sets a flag; the work loops check it between rows.
#include "host/interrupt.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lanterns {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;

#ifdef _WIN32
// Runs on a thread of its own that the console starts. Answering TRUE keeps the process alive
// for the loop to finish its row and clean up; a closing console ends the process anyway after
// a grace period, so the flag is all that can be done there too.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      gInterrupted = 1;
      return TRUE;
    default:
      return FALSE;
  }
}
#else
void onSignal(int) { gInterrupted = 1; }
#endif
}  // namespace

void installInterruptHandler() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool interruptRequested() { return gInterrupted != 0; }

void setInterruptRequested(bool value) { gInterrupted = value ? 1 : 0; }

}  // namespace lanterns
