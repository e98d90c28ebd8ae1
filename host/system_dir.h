// The folder under which the granular sampler finds drivers/gm.dls, fixed when the project is built.
#pragma once

namespace lanterns {

#ifndef LANTERNS_SYSTEM_DIR
#define LANTERNS_SYSTEM_DIR "."
#endif

inline const char* defaultSystemDir() { return LANTERNS_SYSTEM_DIR; }

}  // namespace lanterns
