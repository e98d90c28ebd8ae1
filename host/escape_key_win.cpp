// The Escape key on Windows: the key itself while the console window is in the foreground, and
// the console's input events or a piped standard input where there is no window to ask.
#include <windows.h>

#include "host/escape_key.h"

namespace lanterns {

EscapeKey::EscapeKey() {
  window_ = GetConsoleWindow();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  input_ = in;
  DWORD mode = 0;
  if (in != nullptr && in != INVALID_HANDLE_VALUE) {
    consoleInput_ = GetConsoleMode(in, &mode) != 0;
    // A pipe can be read without waiting; a file or nothing at all cannot bring a key.
    DWORD avail = 0;
    const bool pipe = !consoleInput_ && GetFileType(in) == FILE_TYPE_PIPE && PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr);
    active_ = consoleInput_ || pipe;
  }
  if (window_ != nullptr) active_ = true;
}

EscapeKey::~EscapeKey() { restore(); }

// Nothing of the console's settings is changed, so there is nothing to put back.
void EscapeKey::restore() {}

bool EscapeKey::pressed() {
  if (!active_) return false;
  // The key as it is now, counted only while this console is the window in front.
  if (window_ != nullptr && (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0 && GetForegroundWindow() == window_) {
    return true;
  }
  const HANDLE in = input_;
  bool found = false;
  if (consoleInput_) {
    // Key events reach the console's queue only while it has the focus; every waiting event is
    // taken, so nothing typed during playback shows up at the prompt afterwards.
    INPUT_RECORD records[32];
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0) {
      DWORD got = 0;
      if (!ReadConsoleInputA(in, records, 32, &got) || got == 0) break;
      for (DWORD i = 0; i < got; ++i) {
        const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
        if (records[i].EventType == KEY_EVENT && k.bKeyDown && k.wVirtualKeyCode == VK_ESCAPE) found = true;
      }
    }
    return found;
  }
  if (input_ == nullptr) return false;
  DWORD avail = 0;
  while (PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
    unsigned char bytes[64];
    DWORD got = 0;
    if (!ReadFile(in, bytes, avail < sizeof bytes ? avail : sizeof bytes, &got, nullptr) || got == 0) break;
    if (holdsLoneEscape(bytes, static_cast<int>(got))) found = true;
  }
  return found;
}

}  // namespace lanterns
