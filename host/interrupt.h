// Ctrl-C and termination requests, noticed by long loops between rows.
#pragma once

namespace lanterns {

// Catches SIGINT and SIGTERM; the loops that watch interruptRequested() then end cleanly.
void installInterruptHandler();
bool interruptRequested();
// For tests and for players that end by other means.
void setInterruptRequested(bool value);

}  // namespace lanterns
