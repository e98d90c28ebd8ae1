// kbx render: an image file into a WAV file, exactly as the song programs render.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "engine/song_engine.h"
#include "host/interrupt.h"
#include "host/system_dir.h"
#include "host/wav_render.h"
#include "tools/image_file.h"
#include "tools/kbx_commands.h"
#include "tools/kbx_render_mix.h"

namespace lanterns::kbx {

namespace {

struct RenderArgs {
  std::string image;
  std::string output;
  std::string systemDir = defaultSystemDir();
  int64_t rows = -1;
  int threads = 0;
  std::vector<std::string> solo, mute;
  std::string stems;
};

// A bar of 40 cells with the percentage, redrawn only when it changes.
class ProgressBar {
 public:
  void update(uint32_t done, uint32_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(uint64_t{done} * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    char bar[41];
    for (int i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  int shown_ = -1;
};

int runRender(const RenderArgs& args) {
  if (!args.solo.empty() || !args.mute.empty() || !args.stems.empty()) {
    return renderMix({args.image, args.output, args.stems, args.systemDir, args.solo, args.mute, args.threads});
  }
  std::optional<SongImage> image = loadImageFile(args.image);
  if (!image) return 2;
  SongEngine engine;
  EngineOptions options;
  options.systemDir = args.systemDir;
  std::string error;
  if (!engine.loadSong(*image, options, &error)) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.image.c_str(), error.c_str());
    return 2;
  }
  engine.createBuffers(image->maxSamplesPerRow());
  engine.setThreads(args.threads > 0 ? args.threads : allCores());
  std::string out = args.output;
  if (out.empty()) out = std::filesystem::path(args.image).replace_extension(".wav").string();
  const uint32_t rows = args.rows >= 0 ? static_cast<uint32_t>(args.rows) : image->songRows();
  ProgressBar bar;
  RowProgress progress;
  if (isatty(STDERR_FILENO)) progress = [&bar](uint32_t done, uint32_t total) { bar.update(done, total); };
  installInterruptHandler();
  if (!renderSongToWav(engine, image->maxSamplesPerRow(), rows, out, progress, &error)) {
    std::fprintf(stderr, "\nkbx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* cmd = app.add_subcommand("render", "Render a song image into a 16-bit stereo WAV file");
  cmd->add_option("IMAGE", args->image, "Song image file")->required();
  cmd->add_option("-o,--output", args->output, "WAV file to write (default: IMAGE with .wav)");
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->capture_default_str();
  cmd->add_option("--rows", args->rows, "Render only the first N rows")->check(CLI::NonNegativeNumber);
  cmd->add_option("--threads", args->threads, "Render threads (default: all cores); every count gives the same bytes")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--solo", args->solo, "With a song source: hear only these devices and the effects they feed")
      ->delimiter(',');
  cmd->add_option("--mute", args->mute, "With a song source: silence the routes out of these devices")->delimiter(',');
  cmd->add_option("--stems", args->stems,
                  "With a song source: write DIR/NAME.wav for each device that feeds the master's final chain");
  cmd->callback([args] { exitStatus() = runRender(*args); });
}

}  // namespace lanterns::kbx
