// The version every program reports: the project's version and the commit it was built from.
#pragma once

namespace lanterns {

extern const char* const kVersionNumber;  // "0.1.0", the project's version
extern const char* const kCommit;         // the commit's short hash, or "unknown" outside a clone
extern const char* const kVersion;        // "0.1.0 (commit 1a2b3c4d5e6f)"

}  // namespace lanterns
