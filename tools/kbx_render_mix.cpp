// The mix render compiles the source in memory for every WAV it writes, so each one holds the
// song's own streams with only route gains changed.
#include "tools/kbx_render_mix.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "engine/song_engine.h"
#include "host/interrupt.h"
#include "host/wav_render.h"
#include "tools/song_build_options.h"
#include "tools/song_compiler.h"

namespace lanterns::kbx {

namespace {

// Builds the project's compile options from the default bank, then applies args.solo and the mute
// list passed in rather than args.mute, so that stem renders can add to the user's mutes. On any
// error, each diagnostic is printed, followed by a count line ("1 error", "3 errors"), and nothing
// is returned.
std::optional<song::CompileResult> compile(const MixRenderArgs& args, const std::vector<std::string>& mute) {
  song::CompileOptions options = song::projectCompileOptions(song::defaultBankPath());
  options.solo = args.solo;
  options.mute = mute;
  song::CompileResult r = song::compileSongFile(args.source, options);
  if (r.errors.empty()) return r;
  for (const song::Diagnostic& d : r.errors) std::fprintf(stderr, "%s\n", song::formatDiagnostic(d).c_str());
  std::fprintf(stderr, "kbx: %s: %zu error%s; nothing rendered\n", args.source.c_str(), r.errors.size(),
               r.errors.size() == 1 ? "" : "s");
  return std::nullopt;
}

// Parses the compiled bytes and loads them into a fresh engine. A parse fault is written as "byte
// N: message" into the same string that loadSong fills, so both failures print one line and return
// 2. A failed render returns 1, and success returns 0.
int renderImage(const MixRenderArgs& args, const std::vector<uint8_t>& bytes, const std::string& out) {
  ImageError why;
  std::optional<SongImage> image = SongImage::parse(bytes, &why);
  std::string error = image ? "" : "byte " + std::to_string(why.offset) + ": " + why.message;
  SongEngine engine;
  EngineOptions options;
  options.systemDir = args.systemDir;
  if (!image || !engine.loadSong(*image, options, &error)) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.source.c_str(), error.c_str());
    return 2;
  }
  // Buffers are sized for the longest row before any thread count is set or any row is rendered.
  engine.createBuffers(image->maxSamplesPerRow());
  // A thread count of 0 or below means every core.
  engine.setThreads(args.threads > 0 ? args.threads : allCores());
  if (!renderSongToWav(engine, image->maxSamplesPerRow(), image->songRows(), out, RowProgress(), &error)) {
    std::fprintf(stderr, "kbx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// The devices whose routes end in the first device, counted from the master, that more than one
// route feeds: the inputs of the master's final chain.
std::vector<int> finalChainFeeders(const SongImage& image) {
  // Walks back from device 0 (the master) while exactly one route ends at the current device. For
  // example, routes 3→1, 2→1 and 1→0 move the walk from 0 to 1, and then return {3, 2}.
  int at = 0;
  for (;;) {
    std::vector<int> from;
    for (const Route& r : image.routes()) {
      if (r.destination == at) from.push_back(r.source);
    }
    // Two or more sources end the walk at a fork; none ends it with an empty list.
    if (from.size() != 1) return from;
    at = from[0];
  }
}

}  // namespace

// The whole song is compiled even for stems, because its parsed routes pick the feeders and its
// deviceNames name them.
int renderMix(const MixRenderArgs& args) {
  installInterruptHandler();
  std::optional<song::CompileResult> whole = compile(args, args.mute);
  if (!whole) return 2;
  if (args.stemsDir.empty()) {
    const std::string out =
        args.output.empty() ? std::filesystem::path(args.source).replace_extension(".wav").string() : args.output;
    return renderImage(args, whole->image, out);
  }
  ImageError why;
  const std::optional<SongImage> image = SongImage::parse(whole->image, &why);
  // With no output path, an unparsable image goes to renderImage only so that its fault prints in
  // the usual form and returns 2.
  if (!image) return renderImage(args, whole->image, "");  // reports the fault
  std::error_code made;
  // The error_code overload reports a failure instead of throwing; a folder that already exists is
  // not an error.
  std::filesystem::create_directories(args.stemsDir, made);
  if (made) {
    std::fprintf(stderr, "kbx: %s: cannot make the folder: %s\n", args.stemsDir.c_str(), made.message().c_str());
    return 1;
  }
  const std::vector<int> feeders = finalChainFeeders(*image);
  // Each feeder gets its own compile that mutes every other feeder. For feeders {3, 2}, the stem
  // for 3 is written with 2 muted, and the stem for 2 with 3 muted.
  for (const int stem : feeders) {
    std::vector<std::string> mute = args.mute;
    for (const int other : feeders) {
      if (other != stem) mute.push_back(whole->deviceNames[other]);
    }
    std::optional<song::CompileResult> r = compile(args, mute);
    if (!r) return 2;
    const std::string out = (std::filesystem::path(args.stemsDir) / (whole->deviceNames[stem] + ".wav")).string();
    std::fprintf(stderr, "%s\n", out.c_str());
    // The first nonzero status stops the loop, and any stems already written stay on disk.
    if (const int status = renderImage(args, r->image, out); status != 0) return status;
  }
  return 0;
}

}  // namespace lanterns::kbx
