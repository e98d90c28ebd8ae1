// The offline row loop shared by the song programs and the kbx tool.
#include "host/wav_render.h"


#include "host/interrupt.h"
#include "host/wav_writer.h"

namespace lanterns {

bool renderSongToWav(SongEngine& engine, int maxSamplesPerRow, uint32_t rows, const std::string& path,
                     const RowProgress& progress, std::string* error) {
  return renderSongToWav(engine, maxSamplesPerRow, rows, path, progress, WavRenderExtras{}, error);
}

bool renderSongToWav(SongEngine& engine, int maxSamplesPerRow, uint32_t rows, const std::string& path,
                     const RowProgress& progress, const WavRenderExtras& extras, std::string* error) {
  WavWriter wav;
  if (!wav.open(path, extras.knownFrames)) {
    *error = wav.error();
    return false;
  }
  const std::string shown = path == "-" ? std::string("standard output") : path;
  (void)maxSamplesPerRow;  // the engine sizes its own buffers for the rows to come
  if (progress) progress(0, rows);
  uint32_t done = 0;
  bool failed = false;
  const bool complete = engine.renderRows(rows, [&](const int16_t* samples, int frames) {
    if (interruptRequested()) return false;
    if (extras.samples) extras.samples(samples, frames);
    if (!wav.write(samples, static_cast<size_t>(frames))) {
      failed = true;
      return false;
    }
    if (progress) progress(++done, rows);
    // On one thread no row after an interruption is rendered.
    return !interruptRequested();
  });
  if (!complete) {
    // Ctrl-C that breaks off a write blocked on a slow disk or pipe is still an interruption; the
    // writer removes the unfinished file.
    *error = interruptRequested() || !failed ? "interrupted; " + shown + " was not written" : wav.error();
    return false;
  }
  if (!wav.finish()) {
    *error = wav.error();
    return false;
  }
  return true;
}

}  // namespace lanterns
