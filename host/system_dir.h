// The folder under which the granular sampler finds drivers/gm.dls.
#pragma once

namespace lanterns {

#ifndef LANTERNS_SYSTEM_DIR
#define LANTERNS_SYSTEM_DIR "."
#endif

// For an installed program, PREFIX/share/lanterns beside its own PREFIX/bin, found from the
// program's path so that a moved installation still finds its bank; for the build tree's
// programs, which have no such folder beside them, the folder the build made the bank in.
const char* defaultSystemDir();

}  // namespace lanterns
