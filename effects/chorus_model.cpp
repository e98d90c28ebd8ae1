// The chorus in its plain form: one sample at a time, every line on its own sine.
#include "effects/chorus_model.h"

#include <cmath>

#include "engine/maths.h"

namespace lanterns {

ChorusModel::ChorusModel() {
  for (std::vector<float>& l : line_) l.assign(Chorus::kLineFrames, 0.0f);
}

void ChorusModel::render(const uint8_t* p, float* buffer, int frames) {
  const auto level = [&](int c) { return static_cast<double>(f32(p[c] / 255.0)); };
  // The sweep's rate in radians per sample: the rate byte's level times 10 / 44100, so byte 255
  // moves each line's phase about 0.000227 per sample.
  const double inc = f32(level(5) / 44100.0 * 10.0);
  const double offset = f32((p[6] - 1) / 255.0 * 3.14 * 0.5);
  const int voices = Chorus::voicesFor(p[7]);
  // The samples are interleaved, so ch = i & 1 picks the channel, and each channel's lines advance
  // once per frame.
  for (int i = 0; i < 2 * frames; ++i) {
    const int ch = i & 1;
    const float x = buffer[i];
    float sum = 0.0f;
    for (int j = 0; j < voices; ++j) {
      const int m = 2 * j + ch;
      phase_[m] += inc;
      Chorus::Voice v;
      // Each later voice shortens its base by j / 100 of kBaseFrames; at level 1, voice 1 centres
      // on 0.99 × 14112 = 13970.88 frames.
      v.base = f32((level(2) - j / 100.0) * Chorus::kBaseFrames);
      v.sweep = f32(v.base * level(3));
      v.dry = level(0);
      v.wet = level(1);
      v.feedback = level(4);
      const float d = Chorus::delayFor(v, sinD(phase_[m] + (ch ? offset : 0.0)));
      const int k = static_cast<int>(std::floor(d));
      const double fr = f32(static_cast<double>(d) - k);
      // Adding kLineFrames keeps the modulo non-negative. heldDelay makes k at least 1, so the
      // taps never read the slot that voiceFrame is about to write.
      const int back = (write_[m] - k + Chorus::kLineFrames) % Chorus::kLineFrames;
      const double s0 = line_[m][back];
      const double s1 = line_[m][(back + Chorus::kLineFrames - 1) % Chorus::kLineFrames];
      const float y = Chorus::voiceFrame(v.dry, v.wet, v.feedback, x, s0, s1, fr, &line_[m][write_[m]]);
      write_[m] = (write_[m] + 1) % Chorus::kLineFrames;
      sum = f32(static_cast<double>(sum) + y);
    }
    buffer[i] = sum;
  }
}

}  // namespace lanterns
