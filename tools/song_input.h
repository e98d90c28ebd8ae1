// What the kbx commands take as a song: a song image, or a song source compiled in memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/song_image.h"

namespace lanterns::kbx {

struct SongInput {
  SongImage image;
  bool fromSource = false;
  std::vector<std::string> deviceNames;  // the source's own names, "master" first; empty for an image
};

// Reads `path` as a song image or, for a .toml file or any text that is not an image, as a song
// source compiled with the sound bank at `bankPath` into exactly the bytes "kbx build" writes.
// The compiler's warnings go to stderr. On a fault prints what is wrong on stderr and returns
// nothing; the command then exits with status 2.
std::optional<SongInput> loadSongInput(const std::string& path, const std::string& bankPath);

// Why the file at `path` cannot be a song source, for a command that takes only sources: it is
// a song image, or binary; empty when it may be one (or cannot be read, which the compiler says).
std::string notASourceReason(const std::string& path);

// How a file's first bytes read in a message: printable characters as they are, others as \xNN.
std::string leadingBytesText(const std::vector<uint8_t>& bytes);

}  // namespace lanterns::kbx
