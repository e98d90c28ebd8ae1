// Telling a lone Escape from the escape sequences of arrow and function keys.
#include "host/escape_key.h"

namespace lanterns {

bool holdsLoneEscape(const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] != 0x1B) continue;
    // A key such as an arrow sends Escape followed at once by '[' or 'O' and the rest.
    if (i + 1 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      ++i;
      while (i + 1 < count && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7E)) ++i;
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace lanterns
