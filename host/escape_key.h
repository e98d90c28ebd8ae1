// The Escape key, read from the controlling terminal in non-canonical mode while playback runs.
#pragma once

#include <termios.h>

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
  termios saved_ = {};
};

// Whether `bytes` (as one read from the terminal) hold an Escape that is not the start of a key's
// escape sequence.
bool holdsLoneEscape(const unsigned char* bytes, int count);

}  // namespace lanterns
