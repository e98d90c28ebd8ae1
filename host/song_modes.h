// The two ways a song program runs its song: rendered into a WAV file, or played in real time.
#pragma once

#include <string>

#include "engine/device.h"
#include "engine/song_image.h"

namespace lanterns {

// Renders the whole song into `wavName` in the current directory, drawing the bar on standard
// output. Needs no audio device. Returns the exit status: 0, or 1 with a message on stderr when
// the file cannot be written or the render is interrupted (no file is left then).
// Renders on `threads` threads (0: all cores); every count gives the same bytes.
int renderToWav(const SongImage& image, const EngineOptions& options, const std::string& wavName,
                const char* programName, int threads = 0);

// Plays the song through the default audio output until Escape, SIGINT or SIGTERM, showing the
// position. Returns the exit status: 0, or 1 with a message on stderr when no audio output can be
// opened or started.
int playRealtime(const SongImage& image, const EngineOptions& options, const char* programName);

// Whether "-render" occurs in any argument after the program's own path (also inside a longer
// word; case-sensitive).
bool hasRenderSwitch(int argc, const char* const* argv);

// Whether one argument after the program's own path is exactly `name`.
bool hasArgument(int argc, const char* const* argv, const char* name);

// The N of "--threads N" or "--threads=N" (1..64); 0 when absent, -1 when N is not such a number.
int threadsSwitch(int argc, const char* const* argv);

}  // namespace lanterns
