// The silent part of a render from a later row: the same advanceRow and renderBlock calls.
#include "tools/song_preroll.h"

namespace lanterns::kbx {

bool prerollEngine(SongEngine& engine, uint32_t row, std::vector<float>& scratch,
                   const std::function<bool()>& cancelled) {
  if (scratch.size() < 2 * static_cast<size_t>(SongEngine::kBufferFrames)) {
    scratch.assign(2 * static_cast<size_t>(SongEngine::kBufferFrames), 0.0f);
  }
  while (static_cast<uint32_t>(engine.songPosition()) < row) {
    if (cancelled && cancelled()) return false;
    engine.advanceRow();
    engine.renderBlock(scratch.data(), engine.samplesPerRow());
  }
  return true;
}

}  // namespace lanterns::kbx
