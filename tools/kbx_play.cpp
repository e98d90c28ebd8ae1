// kbx play: any song image or source through the song programs' real-time player.
#include "engine/song_engine.h"
#include "host/song_modes.h"
#include "host/system_dir.h"
#include "tools/song_input.h"
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

namespace {

struct PlayArgs {
  std::string image;
  std::string systemDir = defaultSystemDir();
};

int runPlay(const PlayArgs& args) {
  std::optional<SongInput> input = loadSongInput(args.image, bankUnder(args.systemDir));
  if (!input) return 2;
  const SongImage* image = &input->image;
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
  CLI::App* cmd = app.add_subcommand("play", "Play a song image or source through the audio output until Escape");
  cmd->add_option("SONG", args->image, "Song image, or song source (.toml)")->required();
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->capture_default_str();
  cmd->callback([args] { exitStatus() = runPlay(*args); });
}

}  // namespace lanterns::kbx
