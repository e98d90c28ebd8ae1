// kbx render: a song image or source into a WAV file (or standard output), exactly as the song
// programs render, with a bar and a closing summary on a terminal.
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/song_engine.h"
#include "host/interrupt.h"
#include "host/system_dir.h"
#include "host/wav_render.h"
#include "tools/kbx_commands.h"
#include "tools/kbx_render_mix.h"
#include "tools/loudness_meter.h"
#include "tools/song_input.h"
#include "tools/song_position.h"
#include "tools/song_preroll.h"

namespace lanterns::kbx {

namespace {

// 0xFFFFFFFF bytes less the header's 36 counted by the RIFF size, in whole frames.
constexpr uint64_t kMaxWavFrames = (0xFFFFFFFFull - 36) / 4;

// Numbers are kept as strings so runRender can check them with its own messages. solo and mute
// receive comma-separated lists.
struct RenderArgs {
  std::string input;
  std::string output;
  std::string systemDir = defaultSystemDir();
  std::string rows;
  std::string from;
  std::string to;
  std::string threads;
  std::vector<std::string> solo, mute;
  std::string stems;
};

// A bar of 40 cells with the percentage, redrawn only when it changes.
class ProgressBar {
 public:
  void update(uint32_t done, uint32_t total) {
    // The product is taken in 64 bits, so done * 100 cannot overflow a uint32_t. A zero total
    // counts as finished.
    const int percent = total == 0 ? 100 : static_cast<int>(uint64_t{done} * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    char bar[41];
    // Cells filled in proportion: 25% gives 25 * 40 / 100 = 10 '#' cells and 30 '.' cells.
    for (int i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    // The newline at completion means later output starts on its own line instead of over the bar.
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  int shown_ = -1;
};

// Frames are at 44100 a second. 3725.5 s gives "1:02:05.5", and 95.5 s gives "1:35.5". Hours
// appear only from 3600 s up.
std::string clockText(uint64_t frames) {
  const double seconds = static_cast<double>(frames) / 44100.0;
  const uint64_t whole = frames / 44100;
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%04.1f", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), std::fmod(seconds, 60.0));
  } else {
    std::snprintf(text, sizeof text, "%llu:%04.1f", static_cast<unsigned long long>(whole / 60), std::fmod(seconds, 60.0));
  }
  return text;
}

std::string decibels(double v, const char* unit) {
  // A value that is not finite is printed as "-inf" with its unit instead of whatever printf would
  // make of it.
  if (!std::isfinite(v)) return std::string("-inf ") + unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, unit);
  return text;
}

// A regular file (or one to be made) must be named .wav; a device or pipe is taken as it is.
bool outputNameAccepted(const std::string& out) {
  struct stat st = {};
  // An existing path that is not a regular file, such as a device, is accepted whatever its name.
  // A missing path falls through to the name check.
  if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  std::string ext = std::filesystem::path(out).extension().string();
  // The comparison ignores case, so "OUT.WAV" is accepted.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".wav";
}

// Checks run from arguments to output name, then the song, then the length, before the engine is
// loaded. A refusal returns 2; an interrupted or failed render returns 1.
int runRender(const RenderArgs& args) {
  std::optional<int64_t> rowsWanted;
  if (!args.rows.empty()) {
    // The upper bound is the largest uint32_t, so the cast to a row count below cannot wrap.
    rowsWanted = numberOption("--rows", args.rows, 0, 4294967295LL, "a number of rows");
    if (!rowsWanted) return 2;
  }
  int threads = 0;
  if (!args.threads.empty()) {
    const std::optional<int64_t> t = numberOption("--threads", args.threads, 1, 64, "a number of threads");
    if (!t) return 2;
    threads = static_cast<int>(*t);
  }
  if (!args.solo.empty() || !args.mute.empty() || !args.stems.empty()) {
    // The mix path always renders whole songs into named files, so a range or standard output is
    // refused rather than ignored.
    if (!args.rows.empty() || !args.from.empty() || !args.to.empty() || args.output == "-") {
      std::fprintf(stderr, "kbx: --solo, --mute and --stems render the whole song into files; leave out --rows, "
                   "--from, --to and -o -\n");
      return 2;
    }
    return renderMix({args.input, args.output, args.stems, args.systemDir, args.solo, args.mute, threads});
  }
  const bool toStdout = args.output == "-";
  if (toStdout && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "kbx: -o -: standard output is a terminal; send it to a file or a program (kbx render SONG -o - | ...)\n");
    return 2;
  }
  if (!args.output.empty() && !toStdout && !outputNameAccepted(args.output)) {
    std::fprintf(stderr, "kbx: -o %s: kbx render writes WAV files only; name the output with .wav, or give - for standard output\n",
                 args.output.c_str());
    return 2;
  }
  std::optional<SongInput> input = loadSongInput(args.input, bankUnder(args.systemDir));
  if (!input) return 2;
  const SongImage& image = input->image;
  if (rowsWanted && !args.to.empty()) {
    std::fprintf(stderr, "kbx: --rows and --to both say where the render ends; give one of them\n");
    return 2;
  }
  uint32_t from = 0;
  // rows starts as --rows or the song's length; a given --to then overwrites it with the row where
  // the render stops.
  uint32_t rows = rowsWanted ? static_cast<uint32_t>(*rowsWanted) : image.songRows();
  if (!positionOption("--from", args.from, image.rowsPerBeat(), input->sections, &from) ||
      !positionOption("--to", args.to, image.rowsPerBeat(), input->sections, &rows)) {
    return 2;
  }
  // With --to set, rowsWanted is set too, so an end past the song's last row triggers the note
  // below just as --rows would.
  if (!args.to.empty()) rowsWanted = rows;
  if (rows <= from) {
    std::fprintf(stderr, "kbx: the render would end at row %u, not after it starts at row %u; --to (or --rows) "
                 "names the row where it stops\n", rows, from);
    return 2;
  }
  // Frames are taken between the two rows' start times, so a rows-per-row length that varies along
  // the song is counted exactly.
  const uint64_t frames = image.framesForRows(rows) - image.framesForRows(from);
  if (frames > kMaxWavFrames) {
    // Binary search for the most rows from row 0 whose frames still fit, as --rows counts from the
    // start. mid rounds up so that lo = mid always moves forward.
    uint64_t lo = 0, hi = rows;  // the most rows that fit
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo + 1) / 2;
      if (image.framesForRows(mid) <= kMaxWavFrames) lo = mid; else hi = mid - 1;
    }
    std::fprintf(stderr, "kbx: %s: %u rows make %s of audio, %.2f GiB, past the 4 GiB a WAV file can hold; "
                 "render at most %llu rows (--rows)\n",
                 args.input.c_str(), rows, clockText(frames).c_str(), static_cast<double>(frames) * 4 / (1ull << 30),
                 static_cast<unsigned long long>(lo));
    return 2;
  }
  if (rowsWanted && rows > image.songRows()) {
    std::fprintf(stderr, "kbx: note: the song ends after %u rows; the %u rows past its end hold only what still sounds\n",
                 image.songRows(), rows - image.songRows());
  }
  SongEngine engine;
  EngineOptions options;
  options.systemDir = args.systemDir;
  std::string error;
  if (!engine.loadSong(image, options, &error)) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.input.c_str(), error.c_str());
    return 2;
  }
  // The buffers are sized for the longest row in the song.
  engine.createBuffers(image.maxSamplesPerRow());
  // A thread count of zero, meaning none was given, uses every core.
  engine.setThreads(threads > 0 ? threads : allCores());
  if (from > 0) {
    // The rows before --from are rendered unheard, so the state there is a whole render's.
    const auto prerollStart = std::chrono::steady_clock::now();
    std::vector<float> scratch;
    installInterruptHandler();
    // Returns false when the callback reports an interrupt. Nothing has been opened for writing at
    // that point, so the message can say so.
    if (!prerollEngine(engine, from, scratch, [] { return interruptRequested(); })) {
      std::fprintf(stderr, "kbx: interrupted before row %u; nothing was written\n", from);
      return 1;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - prerollStart).count();
    if (took > 1.0) {
      std::fprintf(stderr, "kbx: the %u rows before %s took %.1f s to render unheard\n", from,
                   describeRow(from, image.rowsPerBeat()).c_str(), took);
    }
  }
  std::string out = args.output;
  // For example, "song.toml" becomes "song.wav".
  if (out.empty()) out = std::filesystem::path(args.input).replace_extension(".wav").string();
  std::error_code same;
  // The error_code overload returns false instead of throwing when out does not exist yet, so a
  // new file passes this check.
  if (!toStdout && std::filesystem::equivalent(out, args.input, same)) {
    std::fprintf(stderr, "kbx: -o %s: that is the song itself; give the WAV file another name\n", out.c_str());
    return 2;
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  ProgressBar bar;
  RowProgress progress;
  // Off a terminal, progress stays empty and no bar is drawn.
  if (terminal) progress = [&bar](uint32_t done, uint32_t total) { bar.update(done, total); };
  WavRenderExtras extras;
  extras.knownFrames = frames;
  std::unique_ptr<LoudnessMeter> meter;
  if (terminal && kLoudnessAvailable) {
    meter = std::make_unique<LoudnessMeter>();
    // The meter is captured by reference and outlives the render. Each block of 16-bit samples is
    // added to it as it is written.
    extras.samples = [&meter](const int16_t* samples, int n) { meter->add(samples, static_cast<size_t>(n)); };
  }
  installInterruptHandler();
  const auto start = std::chrono::steady_clock::now();
  // Renders rows - from rows, continuing the engine from where the preroll left it.
  if (!renderSongToWav(engine, image.maxSamplesPerRow(), rows - from, out, progress, extras, &error)) {
    std::fprintf(stderr, "\nkbx: %s\n", error.c_str());
    return 1;
  }
  if (terminal) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = static_cast<double>(frames) / 44100.0;
    const char* where = toStdout ? "standard output" : out.c_str();
    // Seconds of audio per second of wall time; for example, 180 s rendered in 12 s gives 15.0. A
    // zero wall time gives 0.
    const double speed = wall > 0 ? audio / wall : 0.0;
    if (meter) {
      const LoudnessFigures level = meter->figures();
      std::fprintf(stderr, "%s: %s, %.1f s of audio per second, true peak %s, %s integrated\n", where,
                   clockText(frames).c_str(), speed, decibels(level.truePeakDbtp, "dBTP").c_str(),
                   decibels(level.integratedLufs, "LUFS").c_str());
    } else {
      std::fprintf(stderr, "%s: %s, %.1f s of audio per second\n", where, clockText(frames).c_str(), speed);
    }
  }
  return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* cmd = app.add_subcommand("render", "Render a song image or source into a 16-bit stereo WAV file");
  cmd->add_option("SONG", args->input, "Song image, or song source (.toml) compiled as kbx build would")
      ->type_name("FILE")
      ->required();
  cmd->add_option("-o,--output", args->output, "WAV file to write (default: SONG with .wav); - for standard output")
      ->type_name("FILE");
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->type_name("DIR")
      ->capture_default_str();
  cmd->add_option("--rows", args->rows, "Render the first N rows (0..4294967295); past the song's end, its tails")
      ->type_name("N");
  cmd->add_option("--from", args->from,
                  "Start at a row (512), a bar and beat (33:1) or a section's name; the rows before it are "
                  "rendered unheard, so the samples are those of a whole render")
      ->type_name("WHERE");
  cmd->add_option("--to", args->to, "Stop before a row, a bar and beat or a section's name")->type_name("WHERE");
  cmd->add_option("--threads", args->threads, "Render threads, 1..64 (default: all cores); every count gives the same bytes")
      ->type_name("N");
  cmd->add_option("--solo", args->solo, "With a song source: hear only these devices and the effects they feed")
      ->delimiter(',')
      ->type_name("NAMES");
  cmd->add_option("--mute", args->mute, "With a song source: silence the routes out of these devices")
      ->delimiter(',')
      ->type_name("NAMES");
  cmd->add_option("--stems", args->stems,
                  "With a song source: write DIR/NAME.wav for each device that feeds the master's final chain")
      ->type_name("DIR");
  // The callback runs during app.parse and stores the status that main returns.
  cmd->callback([args] { exitStatus() = runRender(*args); });
}

}  // namespace lanterns::kbx
