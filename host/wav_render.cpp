// The offline row loop shared by the song programs and the kbx tool.
#include "host/wav_render.h"

#include <vector>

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
  // Scratch for the longest row the song can have, made before the first row.
  std::vector<float> block(2 * static_cast<size_t>(maxSamplesPerRow));
  std::vector<int16_t> samples(2 * static_cast<size_t>(maxSamplesPerRow));
  if (progress) progress(0, rows);
  for (uint32_t row = 0; row < rows; ++row) {
    if (interruptRequested()) {
      *error = "interrupted; " + shown + " was not written";
      return false;  // the writer removes the unfinished file
    }
    engine.advanceRow();
    const int frames = engine.samplesPerRow();
    engine.renderBlock(block.data(), frames);
    engine.toInt16(block.data(), samples.data(), 2 * frames);
    if (extras.samples) extras.samples(samples.data(), frames);
    if (!wav.write(samples.data(), static_cast<size_t>(frames))) {
      // Ctrl-C that breaks off a write blocked on a slow disk or pipe is still an interruption.
      *error = interruptRequested() ? "interrupted; " + shown + " was not written" : wav.error();
      return false;
    }
    if (progress) progress(row + 1, rows);
  }
  if (!wav.finish()) {
    *error = wav.error();
    return false;
  }
  return true;
}

}  // namespace lanterns
