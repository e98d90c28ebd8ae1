// The song a program carries: its image, built in at build time, with its banner and WAV name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanterns {

struct EmbeddedSong {
  const char* programName;
  const char* banner;
  const char* wavName;
  const uint8_t* image;
  size_t imageSize;
};

// Defined by the source that the build generates from the song's image file.
extern const EmbeddedSong kEmbeddedSong;

// The whole program: banner, then render or play. Returns the exit status.
int runSongProgram(const EmbeddedSong& song, int argc, const char* const* argv);

}  // namespace lanterns
