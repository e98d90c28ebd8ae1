// Attack, decay, sustain-hold and release: a piecewise linear envelope over a frame age.
#pragma once

#include <cstdint>

#include "engine/maths.h"

namespace lanterns {

struct SegmentEnvelope {
  uint32_t attack = 0;
  uint32_t decay = 0;
  float sustain = 0.0f;  // 0..1, held from the end of the decay to the start of the release
  uint32_t hold = 0;
  uint32_t release = 0;

  // Age at which the release segment begins; a release moves a voice's age here.
  uint32_t releaseStart() const { return attack + decay + hold; }

  // Value at `age` frames; past the release it is 0 and `ended` is set. Segment lengths are at
  // least 1 whenever a column set them, and a zero length segment is never entered.
  float value(uint32_t age, bool* ended) const {
    *ended = false;
    const double l = sustain;
    if (age < attack) return f32(static_cast<double>(age) / attack);
    if (age < attack + decay) return f32(l + (1.0 - static_cast<double>(age - attack) / decay) * (1.0 - l));
    if (age < attack + decay + hold) return sustain;
    if (age < attack + decay + hold + release) {
      return f32(l * (1.0 - static_cast<double>(age - attack - decay - hold) / release));
    }
    *ended = true;
    return 0.0f;
  }
};

}  // namespace lanterns
