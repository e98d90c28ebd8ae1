// Loudness and true peak of 16-bit stereo at 44100 Hz, measured by libebur128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lanterns {

// Whether this build measures loudness at all (the Windows build has no libebur128).
#ifdef _WIN32
inline constexpr bool kLoudnessAvailable = false;
#else
inline constexpr bool kLoudnessAvailable = true;
#endif

struct LoudnessFigures {
  double integratedLufs = 0;    // gated; -inf for silence
  double shortTermMaxLufs = 0;  // the loudest 3 s window, taken every 100 ms; -inf for silence
  double truePeakDbtp = 0;      // over both channels; -inf for silence
};

// Feed interleaved frames in any pieces, then read the figures (feeding may go on after).
class LoudnessMeter {
 public:
  static constexpr int kRate = 44100;

  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void add(const int16_t* interleaved, size_t frames);
  LoudnessFigures figures() const;

 private:
  struct State;  // the library's state, kept out of this header
  std::unique_ptr<State> state_;
  size_t untilPoll_ = kRate / 10;
  double shortTermMax_;
};

// The figures of one whole stretch of interleaved stereo.
LoudnessFigures measureLoudness(const int16_t* interleaved, size_t frames);

}  // namespace lanterns
