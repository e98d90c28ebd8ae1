// Loading a song image file for the kbx commands, with one clear line for every fault.
#pragma once

#include <optional>
#include <string>

#include "engine/song_image.h"

namespace lanterns::kbx {

// Reads and checks `path`. On a fault prints "kbx: PATH: byte N: what" (or why it cannot be
// read) on stderr and returns nothing; the command then exits with status 2.
std::optional<SongImage> loadImageFile(const std::string& path);

}  // namespace lanterns::kbx
