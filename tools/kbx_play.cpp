// kbx play: any image file through the song programs' real-time player.
#include "engine/song_engine.h"
#include "host/song_modes.h"
#include "host/system_dir.h"
#include "tools/image_file.h"
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

namespace {

struct PlayArgs {
  std::string image;
  std::string systemDir = defaultSystemDir();
};

int runPlay(const PlayArgs& args) {
  std::optional<SongImage> image = loadImageFile(args.image);
  if (!image) return 2;
  const std::string unsupported = image->unsupportedDevice();
  if (!unsupported.empty()) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.image.c_str(), unsupported.c_str());
    return 2;
  }
  EngineOptions options;
  options.systemDir = args.systemDir;
  return playRealtime(*image, options, "kbx");
}

}  // namespace

void addPlayCommand(CLI::App& app) {
  auto args = std::make_shared<PlayArgs>();
  CLI::App* cmd = app.add_subcommand("play", "Play a song image through the audio output until Escape");
  cmd->add_option("IMAGE", args->image, "Song image file")->required();
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->capture_default_str();
  cmd->callback([args] { exitStatus() = runPlay(*args); });
}

}  // namespace lanterns::kbx
