// The loudness meter over libebur128: short-term loudness is polled every 100 ms for its maximum.
#include "tools/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace lanterns {

// Opens the library's state for two channels at kRate, with integrated, short-term and true-peak
// measuring on. A failed init throws, so state_ is never null.
struct LoudnessMeter::State {
  State() : st(ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK)) {
    if (st == nullptr) throw std::bad_alloc();
  }
  ~State() { ebur128_destroy(&st); }
  ebur128_state* st;
};

// shortTermMax_ starts at -inf, so it keeps that value until a short-term reading succeeds.
LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()), shortTermMax_(-HUGE_VAL) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const int16_t* interleaved, size_t frames) {
  while (frames > 0) {
    // Input is cut at each 100 ms boundary (4410 frames), so polls fall on the same grid however
    // callers split it. For example, 10000 frames into a fresh meter poll after 4410 and 8820,
    // leaving 3230 frames until the next poll.
    const size_t n = std::min(frames, untilPoll_);
    ebur128_add_frames_short(state_->st, interleaved, n);
    // The pointer moves by two samples per frame because the input is interleaved stereo.
    interleaved += 2 * n;
    frames -= n;
    untilPoll_ -= n;
    if (untilPoll_ == 0) {
      untilPoll_ = kRate / 10;
      double st = -HUGE_VAL;
      if (ebur128_loudness_shortterm(state_->st, &st) == EBUR128_SUCCESS) shortTermMax_ = std::max(shortTermMax_, st);
    }
  }
}

LoudnessFigures LoudnessMeter::figures() const {
  LoudnessFigures f;
  f.integratedLufs = -HUGE_VAL;
  ebur128_loudness_global(state_->st, &f.integratedLufs);
  f.shortTermMaxLufs = shortTermMax_;
  // A stretch shorter than one poll still has a short-term reading.
  double st = -HUGE_VAL;
  if (ebur128_loudness_shortterm(state_->st, &st) == EBUR128_SUCCESS) f.shortTermMaxLufs = std::max(f.shortTermMaxLufs, st);
  double peak = 0;
  for (unsigned ch = 0; ch < 2; ++ch) {
    double p = 0;
    if (ebur128_true_peak(state_->st, ch, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  // The true peak is a linear amplitude: 0.5 gives about -6.02 dBTP, and 0 gives -inf.
  f.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL;
  return f;
}

LoudnessFigures measureLoudness(const int16_t* interleaved, size_t frames) {
  LoudnessMeter meter;
  meter.add(interleaved, frames);
  return meter.figures();
}

}  // namespace lanterns
