// The Escape key while playback runs: from the controlling terminal in non-canonical mode on
// Linux; on Windows from the keyboard while the console window has the focus, from the console's
// input events, or from bytes on a piped standard input.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif

namespace lanterns {

class EscapeKey {
 public:
  // Switches standard input to non-canonical mode without echo when it is a terminal and this
  // process is not a background job of it; otherwise leaves everything alone and never reports a
  // key.
  EscapeKey();
  // Restores the terminal settings found at construction.
  ~EscapeKey();
  EscapeKey(const EscapeKey&) = delete;
  EscapeKey& operator=(const EscapeKey&) = delete;

  bool watching() const { return active_; }
  // Reads whatever waits without blocking; true when a lone Escape was among it (the prefix of an
  // arrow or function key's sequence does not count).
  bool pressed();
  // Puts the terminal back now (also done by the destructor).
  void restore();

 private:
  bool active_ = false;
#ifdef _WIN32
  void* input_ = nullptr;  // standard input's handle
  bool consoleInput_ = false;  // a console, not a pipe
  void* window_ = nullptr;  // the console window, when there is one
#else
  termios saved_ = {};
#endif
};

// Whether `bytes` (as one read from the terminal) hold an Escape that is not the start of a key's
// escape sequence.
bool holdsLoneEscape(const unsigned char* bytes, int count);

}  // namespace lanterns
