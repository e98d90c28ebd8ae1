// The song program: banner, the "-render" switch, and one of the two modes.
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "host/console_out.h"
#include "host/embedded_song.h"
#include "host/song_modes.h"
#include "host/system_dir.h"
#include "host/version.h"

namespace lanterns {

// Switches are checked in a fixed order. --version and --help print and return 0 before the banner
// or the image parse, so they answer even when the image is damaged. Otherwise the result is 1 or
// the chosen mode's own result.
int runSongProgram(const EmbeddedSong& song, int argc, const char* const* argv) {
#ifdef SIGPIPE
  // A closed standard output must not end a render half-way.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (hasArgument(argc, argv, "--version")) {
    std::printf("%s %s\n", song.programName, kVersion);
    return 0;
  }
  if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")) {
    std::printf(
        "usage: %s [-render] [--threads N]\n"
        "  (no argument)  play the song through the default sound output; Escape, Ctrl-C or\n"
        "                 SIGTERM stops playback\n"
        "  -render        write the song into the current folder instead, as\n"
        "                 \"%s\"\n"
        "  --threads N    with -render: render on N threads (1..64, default all cores); every\n"
        "                 count gives the same bytes\n"
        "  -h, --help     show this help\n"
        "  --version      show the version\n",
        song.programName, song.wavName);
    return 0;
  }
  ConsoleOut(song.banner);
  ImageError imageError;
  // The embedded bytes are copied into a vector for parsing. On failure, imageError holds the byte
  // offset and the message reported below.
  std::optional<SongImage> image =
      SongImage::parse(std::vector<uint8_t>(song.image, song.image + song.imageSize), &imageError);
  if (!image) {
    std::fprintf(stderr, "%s: the built-in song image is damaged at byte %zu: %s\n", song.programName,
                 imageError.offset, imageError.message.c_str());
    return 1;
  }
  EngineOptions options;
  // The folder is set before either mode is picked, so playback and rendering look for the bank in
  // the same place.
  options.systemDir = defaultSystemDir();
  if (hasRenderSwitch(argc, argv)) {
    const int threads = threadsSwitch(argc, argv);
    // A negative result means a bad count. --threads is read only together with -render, so
    // without -render it is never checked.
    if (threads < 0) {
      std::fprintf(stderr, "%s: --threads takes a number of threads from 1 to 64\n", song.programName);
      return 1;
    }
    return renderToWav(*image, options, song.wavName, song.programName, threads);
  }
  // Playback through the default sound output is what runs when -render is absent.
  return playRealtime(*image, options, song.programName);
}

}  // namespace lanterns
