// The Escape key on a terminal: keys arrive one by one without echo; signals keep working.
#include "host/escape_key.h"

#include <unistd.h>

namespace lanterns {

EscapeKey::EscapeKey() {
  if (!isatty(STDIN_FILENO)) return;
  // A background job of its own terminal would be stopped by SIGTTOU when it changes the modes.
  // A terminal that is not this process's controlling one (under setsid or a supervisor's
  // pseudo-terminal) has no foreground group for it, and no such risk: its keys are read too.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  active_ = true;
}

EscapeKey::~EscapeKey() { restore(); }

void EscapeKey::restore() {
  if (!active_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  active_ = false;
}

bool EscapeKey::pressed() {
  if (!active_) return false;
  unsigned char bytes[64];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  return n > 0 && holdsLoneEscape(bytes, static_cast<int>(n));
}

}  // namespace lanterns
