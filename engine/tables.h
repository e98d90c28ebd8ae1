// The shared tables built once per song: waves, decay curves and noise, plus the generator.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/lcg.h"

namespace lanterns {

class WaveTables {
 public:
  static constexpr int kSize = 2048;
  static constexpr int kCount = 6;  // sine, square, saw, noise, triangle, silence
  enum Wave { kSine = 0, kSquare, kSaw, kNoise, kTriangle, kSilence };

  // Draws 2048 values from the generator for the noise table (wave 3).
  void build(Lcg& lcg);
  const float* table(int wave) const { return tables_[wave].data(); }

  // Linear interpolation in the sine table, x in table periods. The nearest index is the base,
  // so positions below it extrapolate backwards along the segment to the next entry.
  float sineLookup(float x) const;

 private:
  std::array<std::array<float, kSize>, kCount> tables_{};
};

class CurveTables {
 public:
  static constexpr int kSize = 2048;

  void build();
  // Blend of the cube curve (shape 0) and the root curve (shape 65535) at position p in 0..1.
  float curveLookup(uint16_t shape, float p) const;
  uint16_t root(int i) const { return root_[i]; }
  uint16_t cube(int i) const { return cube_[i]; }

 private:
  std::array<uint16_t, kSize> root_{};  // 1 - x^(1/4)
  std::array<uint16_t, kSize> cube_{};  // 1 - x^3
};

class NoiseTable {
 public:
  static constexpr int kSize = 1 << 20;

  void build(Lcg& lcg);
  float next() {
    index_ = (index_ + 1) & (kSize - 1);
    return values_[index_];
  }
  float at(int i) const { return values_[i]; }
  int32_t index() const { return index_; }
  void setIndex(int32_t index) { index_ = index & (kSize - 1); }

 private:
  std::vector<float> values_;
  int32_t index_ = 0;
};

// Everything random or tabulated that the devices of one song share. Building it draws from
// the generator in a fixed order (waves, then noise), which fixes every later draw.
struct DspContext {
  Lcg lcg;
  WaveTables waves;
  CurveTables curves;
  NoiseTable noise;

  void build() {
    waves.build(lcg);
    curves.build();
    noise.build(lcg);
  }
};

// Pitch of every note byte (octave in the high nibble, semitone 1..12 in the low nibble).
void fillPitchTable(float pitch[255]);

// powF(float(b / 255), 2) and powF(float(b / 255), 4) for a byte b, and powF(2, float(k / 12))
// for k = -1 .. 194 (0 outside): fixed tables, the same on every platform.
float unitSquare(int b);
float unitFourthPower(int b);
float semitonePower(int k);

}  // namespace lanterns
