// kbx play: a song image or source through the real-time player, whole or a range of it, once or
// in a loop, and with --watch taking in each saved version of the source while it plays.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "engine/song_engine.h"
#include "host/escape_key.h"
#include "host/interrupt.h"
#include "host/audio_output.h"
#include "host/system_dir.h"
#include "tools/file_watch.h"
#include "tools/kbx_commands.h"
#include "tools/live_player.h"
#include "tools/song_build_options.h"
#include "tools/song_input.h"
#include "tools/song_position.h"

namespace lanterns::kbx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Saving may take an editor several writes; the song is read again once they have stopped.
constexpr auto kSettle = std::chrono::milliseconds(80);

// Numbers and positions are kept as strings and checked in runPlay, so a bad value gets kbx's own
// message and status 2.
struct PlayArgs {
  std::string input;
  std::string systemDir = defaultSystemDir();
  std::string threads;
  std::string from;
  std::string to;
  bool loop = false;
  bool watch = false;
};

// Shows the playback position. On a terminal it is one line rewritten in place with '\r';
// elsewhere it prints one line per second of playback.
class PositionLine {
 public:
  explicit PositionLine(bool terminal) : terminal_(terminal) {}
  void show(int64_t millis, int row, int rowsPerBeat) {
    // Off a terminal, a call in the same second as the last printed one is skipped. For example,
    // at 1500 ms and then 1900 ms, only the first prints.
    if (!terminal_ && millis / 1000 == lastSecond_) return;
    lastSecond_ = millis / 1000;
    // Clamped so that the %d and the minute and second arithmetic stay within int32_t.
    const int32_t ms = millis > INT32_MAX ? INT32_MAX : static_cast<int32_t>(millis);
    // A negative row means no row is known, and the place column is left blank.
    std::string where = row >= 0 ? describeRow(row, rowsPerBeat) : "";
    // For example, 75300 ms prints "   75300 [01:15]", since 75300 / 60000 = 1 and 75 % 60 = 15.
    std::printf("%8d [%02d:%02d]  %-24s\r", ms, ms / 60000, (ms / 1000) % 60, where.c_str());
    // The '\r' does not move to a new line in a file or pipe, so a newline is added there.
    if (!terminal_) std::printf("\n");
    std::fflush(stdout);
  }
  // A message on lines of its own; the position line comes back under it.
  void say(const std::string& text) {
    // On a terminal, "\r\033[K" returns to the start of the line and clears it, so the message
    // replaces the position line, and the next show() draws a fresh one below.
    std::printf("%s%s\n", terminal_ ? "\r\033[K" : "", text.c_str());
    std::fflush(stdout);
  }

 private:
  bool terminal_;
  // -1 matches no real second, so the first show() always prints.
  int64_t lastSecond_ = -1;
};

// Arguments are checked before anything is loaded, and the input before the audio output is
// opened. A refused argument or song returns 2; an audio device or watcher that cannot be set up,
// or a failed stream, returns 1.
int runPlay(const PlayArgs& args) {
  int threads = 0;
  if (!args.threads.empty()) {
    const std::optional<int64_t> t = numberOption("--threads", args.threads, 1, 64, "a number of threads");
    if (!t) return 2;
    threads = static_cast<int>(*t);
  }
  // --loop needs an end; without --to there is no range to repeat.
  if (args.loop && args.to.empty()) {
    std::fprintf(stderr, "kbx: --loop plays a range again and again; give its end with --to\n");
    return 2;
  }
  const std::string bankPath = bankUnder(args.systemDir);
  std::optional<SongInput> input = loadSongInput(args.input, bankPath);
  if (!input) return 2;
  // Only a source has files to watch; an image cannot be recompiled.
  if (args.watch && !input->fromSource) {
    std::fprintf(stderr, "kbx: %s: --watch follows a song source as it is saved; this is a song image\n",
                 args.input.c_str());
    return 2;
  }
  const std::string unsupported = input->image.unsupportedDevice();
  if (!unsupported.empty()) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.input.c_str(), unsupported.c_str());
    return 2;
  }
  LivePlayer::Range range;
  range.loop = args.loop;
  // Four bars of 4/4 at four rows a beat: a version changed in what was just heard is brought on
  // from there instead of from the song's start. A loop has its next pass parked at its start.
  if (args.watch && !args.loop) range.trailRows = 64;
  uint32_t to = 0;
  if (!positionOption("--from", args.from, input->image.rowsPerBeat(), input->sections, &range.from) ||
      !positionOption("--to", args.to, input->image.rowsPerBeat(), input->sections, &to)) {
    return 2;
  }
  if (!args.to.empty()) {
    // The end must lie after the start; for example, --from 512 --to 512 is refused. to is only
    // used when --to was given.
    if (to <= range.from) {
      std::fprintf(stderr, "kbx: --to: row %u does not come after the start, row %u\n", to, range.from);
      return 2;
    }
    range.to = to;
  }

  std::string why;
  // why receives the reason when no output device can be opened.
  std::unique_ptr<AudioOutput> output = openDefaultAudioOutput(&why);
  if (!output) {
    std::fprintf(stderr, "kbx: cannot open the audio output: %s\n", why.c_str());
    return 1;
  }
  EngineOptions options;
  options.systemDir = args.systemDir;
  // The image is moved out of input into a shared_ptr to const. Later, input is only read for its
  // sections and file list, not for the image.
  auto image = std::make_shared<const SongImage>(std::move(input->image));
  std::unique_ptr<LivePlayer> live = LivePlayer::create(*output, image, options, threads, range, &why);
  if (!live) {
    std::fprintf(stderr, "kbx: %s: cannot load the song: %s\n", args.input.c_str(), why.c_str());
    return 2;
  }
  // The rows before --from are rendered unheard; the time this took is only reported above one
  // second.
  if (live->prerollSeconds() > 1.0) {
    std::fprintf(stderr, "kbx: the %u rows before %s took %.1f s to render unheard\n", range.from,
                 describeRow(range.from, image->rowsPerBeat()).c_str(), live->prerollSeconds());
  }
  FileWatch watch;
  // The source's files are kept as a list that each recompile replaces, because the set of
  // included files can change between saves.
  std::vector<std::string> files = input->inputFiles;
  if (args.watch) {
    if (!watch.ok(&why)) {
      std::fprintf(stderr, "kbx: --watch: %s\n", why.c_str());
      return 1;
    }
    watch.watch(files);
  }

  // Installed before the loop, so that Ctrl-C ends it through interruptRequested() instead of
  // killing the process.
  installInterruptHandler();
  RealtimePlayer& player = live->player();
  PositionLine line(isatty(STDOUT_FILENO) != 0);
  int status = 0;
  {
    EscapeKey escape;
    if (args.watch) line.say("watching " + args.input + " and the files it uses; save to hear the change");
    live->start();
    // Each change moves lastChange forward, so a reload waits until kSettle has passed since the
    // last write. For example, writes at 0, 30 and 60 ms lead to one reload no sooner than 140 ms.
    bool pending = false;
    SteadyClock::time_point lastChange;
    for (;;) {
      const int64_t t = player.playbackMillis();
      line.show(t, player.rowAtFrame(player.playbackFrame()), live->rowsPerBeat());
      for (const std::string& m : live->takeMessages()) line.say(m);
      if (args.watch && watch.changed()) {
        pending = true;
        lastChange = SteadyClock::now();
      }
      if (pending && SteadyClock::now() - lastChange >= kSettle) {
        pending = false;
        std::string message;
        // next is null when this version did not compile. Its message is then not printed here but
        // handed to reload through why, and the files it reported are watched from now on.
        std::shared_ptr<const SongImage> next = compileSourceVersion(args.input, bankPath, &files, &message);
        watch.watch(files);
        if (!message.empty() && next) line.say(message);
        live->reload([next, message](std::string* why) {
          *why = message;
          return next;
        });
      }
      // Playback ends on Escape, an interrupt, the end of the audio stream, or when the player
      // reports it has finished.
      if (escape.pressed() || interruptRequested() || player.streamEnded() || live->finished()) break;
      // The loop polls at the player's own interval instead of blocking on any one event.
      std::this_thread::sleep_for(std::chrono::milliseconds(RealtimePlayer::kPollMillis));
    }
    // Playback stops and the keyboard is restored before any error is printed, so the message
    // appears on a terminal in its normal mode.
    live->stop();
    escape.restore();
    if (player.playRefused() || player.streamFailed()) {
      std::fprintf(stderr, "\nkbx: %s\n", player.playError().c_str());
      status = 1;
    }
  }
  // Ends the position line, which was left without a newline on a terminal.
  std::printf("\n");
  return status;
}

}  // namespace

void addPlayCommand(CLI::App& app) {
  auto args = std::make_shared<PlayArgs>();
  CLI::App* cmd = app.add_subcommand("play", "Play a song image or source through the audio output until Escape");
  cmd->add_option("SONG", args->input, "Song image, or song source (.toml)")->required();
  cmd->add_option("--system-dir", args->systemDir, "Folder holding drivers/gm.dls for the granular sampler")
      ->capture_default_str();
  cmd->add_option("--from", args->from,
                  "Start at a row (512), a bar and beat (33:1) or a section's name; the rows before it are "
                  "rendered unheard first, so it sounds as in the whole song");
  cmd->add_option("--to", args->to, "Stop before this row, bar and beat, or section");
  cmd->add_flag("--loop", args->loop, "Play --from .. --to again and again, each pass as from the song's start");
  cmd->add_flag("--watch", args->watch,
                "Play a source and take in every saved version of it (and of the files it includes) at the row "
                "where playback is; a version with errors is reported and the old one plays on");
  cmd->add_option("--threads", args->threads, "Render threads, 1..64 (default: all cores)");
  // The callback runs during app.parse and stores the status that main returns.
  cmd->callback([args] { exitStatus() = runPlay(*args); });
}

}  // namespace lanterns::kbx
