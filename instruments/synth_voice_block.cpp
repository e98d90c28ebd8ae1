// A voice's block prepared apart from its filters and mix, so that voices can prepare side by side.
#include <algorithm>

#include "instruments/synth_voice.h"

namespace lanterns {

void SynthVoice::reserveBlock(int frames) {
  prepared_.resize(static_cast<size_t>(std::max((frames + kChunk - 1) / kChunk, 1)));
  scratch_.resize(1);
}

// A chunk's preparation reads nothing that the filters of the chunks before it write, so all of
// them may come first; each is prepared in the one scratch chunk, as renderSounding does, and
// what the filters read is kept.
void SynthVoice::prepareBlock(int frames) {
  Chunk& c = scratch_[0];
  for (int start = 0, k = 0; start < frames; start += kChunk, ++k) {
    const int count = std::min(kChunk, frames - start);
    prepareChunk(c, count);
    Prepared& p = prepared_[k];
    std::copy_n(c.setupAt, count, p.setupAt);
    for (int m = 0; m < 5; ++m) std::copy_n(c.coefficient[m], kChunk + 1, p.coefficient[m]);
    std::copy_n(c.sumL, count, p.sumL);
    std::copy_n(c.sumR, count, p.sumR);
  }
}

void SynthVoice::finishBlock(int frames, float gain, bool replace, float* buffer) {
  for (int start = 0, k = 0; start < frames; start += kChunk, ++k) {
    finishChunk(prepared_[k], std::min(kChunk, frames - start), gain, replace, buffer + 2 * start);
  }
}

void SynthVoice::finishPair(SynthVoice& a, SynthVoice& b, int frames, float gain, bool replace, float* buffer) {
  for (int start = 0, k = 0; start < frames; start += kChunk, ++k) {
    const int count = std::min(kChunk, frames - start);
    float* out = buffer + 2 * start;
    const Prepared& ca = a.prepared_[k];
    const Prepared& cb = b.prepared_[k];
    if (a.filtered() && b.filtered()) {
      filterChunkPair(a.filterChunkOf(ca), b.filterChunkOf(cb), count, gain, replace, out);
    } else {
      a.finishChunk(ca, count, gain, replace, out);
      b.finishChunk(cb, count, gain, false, out);
    }
  }
}

}  // namespace lanterns
