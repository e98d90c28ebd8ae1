// The version strings, from the header the build writes before compiling this file.
#include "host/version.h"

#include "lanterns_version.h"

namespace lanterns {

const char* const kVersionNumber = LANTERNS_VERSION_NUMBER;
const char* const kCommit = LANTERNS_COMMIT;
const char* const kVersion = LANTERNS_VERSION_NUMBER " (commit " LANTERNS_COMMIT ")";

}  // namespace lanterns
