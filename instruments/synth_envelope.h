// Linear attack-decay-hold envelope of a synthesizer voice that releases by itself after the hold.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/maths.h"

namespace lanterns {

struct SynthEnvelope {
  // A voice starts with both envelopes released long ago, that is ended.
  static constexpr int32_t kEndedAge = 2147483647;

  int32_t attack = 0;  // frames
  int32_t decay = 0;
  int32_t hold = 0;
  int32_t release = 0;
  float sustain = 0.0f;
  float value = 0.0f;  // the last value computed outside the release: where a release starts
  int32_t age = 0;     // frames
  bool released = false;

  // One value per frame.
  float next() {
    if (released) {
      if (age > release) return 0.0f;
      // At age == release the fall has reached 0. Computing that directly also defines a release
      // of 0 frames, which would otherwise divide 0 by 0: the envelope gives 0 from its first
      // released frame and has ended one frame later.
      const float v = age == release ? 0.0f : f32((1.0 - static_cast<double>(age) / release) * value);
      ++age;
      return v;
    }
    // The guards keep an attack or decay of 0 frames from being divided by.
    if (age < attack) {
      value = f32(static_cast<double>(age) / attack);
    } else if (age < attack + decay) {
      const double s = sustain;
      value = f32(s + (1.0 - s) * (1.0 - static_cast<double>(age - attack) / decay));
    } else {
      value = sustain;
    }
    ++age;
    if (age > attack + decay + hold) {
      age = 0;
      released = true;
    }
    return value;
  }

  // next() for `frames` frames into `out`, a stretch of one segment at a time.
  void run(float* out, int frames) {
    int i = 0;
    while (i < frames) {
      const int left = frames - i;
      if (released) {
        if (age > release) {
          for (; i < frames; ++i) out[i] = 0.0f;
          return;
        }
        const int n = std::min(left, release - age + 1);
        for (int k = 0; k < n; ++k, ++age) {
          out[i++] = age == release ? 0.0f : f32((1.0 - static_cast<double>(age) / release) * value);
        }
        continue;
      }
      if (age < attack) {
        // No release can start before the attack ends.
        const int n = std::min(left, attack - age);
        for (int k = 0; k < n; ++k, ++age) out[i++] = value = f32(static_cast<double>(age) / attack);
      } else if (age < attack + decay) {
        const int n = std::min(left, attack + decay - age);
        const double s = sustain;
        for (int k = 0; k < n; ++k, ++age) {
          out[i++] = value = f32(s + (1.0 - s) * (1.0 - static_cast<double>(age - attack) / decay));
        }
      } else {
        // The hold: at least one frame, then the release starts by itself.
        const int n = std::min(left, std::max(1, attack + decay + hold - age + 1));
        for (int k = 0; k < n; ++k, ++age) out[i++] = value = sustain;
        if (age > attack + decay + hold) {
          age = 0;
          released = true;
        }
      }
    }
  }

  void releaseNow() {
    if (!released) {
      age = 0;
      released = true;
    }
  }
  void restart() {
    age = 0;
    released = false;
  }
  bool ended() const { return released && age > release; }
  // A glide starts the hold anew, so that a sliding note keeps sounding.
  void holdAgain() {
    if (!released && age > attack + decay) age = attack + decay;
  }
};

}  // namespace lanterns
