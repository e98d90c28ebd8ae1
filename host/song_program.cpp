// The song program: banner, the "-render" switch, and one of the two modes.
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "host/console_out.h"
#include "host/embedded_song.h"
#include "host/song_modes.h"
#include "host/system_dir.h"

namespace lanterns {

int runSongProgram(const EmbeddedSong& song, int argc, const char* const* argv) {
  // A closed standard output must not end a render half-way.
  std::signal(SIGPIPE, SIG_IGN);
  ConsoleOut(song.banner);
  ImageError imageError;
  std::optional<SongImage> image =
      SongImage::parse(std::vector<uint8_t>(song.image, song.image + song.imageSize), &imageError);
  if (!image) {
    std::fprintf(stderr, "%s: the built-in song image is damaged at byte %zu: %s\n", song.programName,
                 imageError.offset, imageError.message.c_str());
    return 1;
  }
  EngineOptions options;
  options.systemDir = defaultSystemDir();
  if (hasRenderSwitch(argc, argv)) return renderToWav(*image, options, song.wavName, song.programName);
  return playRealtime(*image, options, song.programName);
}

}  // namespace lanterns
