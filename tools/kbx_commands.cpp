// State shared by the kbx subcommands.
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

int& exitStatus() {
  static int status = 0;
  return status;
}

}  // namespace lanterns::kbx
