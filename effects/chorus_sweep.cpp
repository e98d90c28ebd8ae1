// The chorus sweep over a stretch: the sine's arguments, their bounds, and where the line's taps then read.
#include "effects/chorus.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "effects/chorus_runs.h"

namespace lanterns {

// The sweep's sines for `n` frames of one channel, starting after `phase`: the phase moves by
// `inc` each frame and the sine reads it shifted by `offset`. Gives the phase after the last frame.
//
// Within one binade of width 2^e the sum phase + inc rounds to phase plus the multiple q of the
// binade's ulp u nearest to inc, the same for every phase there unless inc lies exactly halfway
// between two multiples. While the phases stay in the binade, phase k is then phase + k q exactly
// (k q and the sum are multiples of u below 2^(e + 1)), and the frames need not wait on each other.
double Chorus::sweepArguments(double phase, double inc, double offset, double* args, int n) {
  int exponent = 0;
  std::frexp(phase, &exponent);  // phase lies in [top / 2, top)
  const double top = std::ldexp(1.0, exponent);
  const double ulp = std::ldexp(1.0, exponent - 53);
  const double q = (phase + inc) - phase;  // exact: both are multiples of ulp in adjacent binades
  // inc < phase, so inc's ulp divides u and inc - q is exact.
  if (phase > 0.0 && inc < phase && std::fabs(inc - q) != 0.5 * ulp && n * q < top - phase) {
    for (int k = 0; k < n; ++k) args[k] = (phase + (k + 1) * q) + offset;
    return phase + n * q;
  }
  for (int k = 0; k < n; ++k) {
    phase += inc;
    args[k] = phase + offset;
  }
  return phase;
}

// The least and most of the sine's bounds over a stretch, two frames at a time (the minimum and
// maximum of numbers, none of them NaN, are exact).
void Chorus::sineBounds(Sweep& sw, int n) {
  __m128d least = _mm_set1_pd(sw.lo[0]), most = _mm_set1_pd(sw.hi[0]);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    least = _mm_min_pd(least, _mm_loadu_pd(sw.lo + k));
    most = _mm_max_pd(most, _mm_loadu_pd(sw.hi + k));
  }
  if (k < n) {
    least = _mm_min_pd(least, _mm_set1_pd(sw.lo[k]));
    most = _mm_max_pd(most, _mm_set1_pd(sw.hi[k]));
  }
  sw.least = std::min(_mm_cvtsd_f64(least), _mm_cvtsd_f64(_mm_unpackhi_pd(least, least)));
  sw.most = std::max(_mm_cvtsd_f64(most), _mm_cvtsd_f64(_mm_unpackhi_pd(most, most)));
  sw.bounded = true;
}

// Where a line's taps over the next `n` frames read: unshifted when every tap lies before the
// stretch and after the line's start, a whole line on when every tap lies in the line's last
// frames (the writes have wrapped, the taps not yet), nothing when neither holds or the writes
// wrap within the stretch. The delay moves one way with the sine, so the sine's bounds over the
// stretch bound it.
std::optional<Chorus::SweptRead> Chorus::sweptRead(const Line& line, const Voice& v, Sweep& sw, int n) {
  const int write = line.write;
  if (write + n >= kLineFrames) return std::nullopt;
  // The sine's ends bound the delay at any time and mostly settle it at once; the bounds over
  // the stretch are narrower and cost a pass over it.
  const auto delays = [&](double least, double most, int& shortest, int& longest) {
    const float atLeast = delayFor(v, least), atMost = delayFor(v, most);
    // 1 <= delay, so truncation is the floor.
    shortest = static_cast<int>(std::min(atLeast, atMost));
    longest = static_cast<int>(std::max(atLeast, atMost));
  };
  int shortest, longest;
  delays(-1.0, 1.0, shortest, longest);
  // The widest kernel reads up to kBehind samples before a stretch's oldest tap and up to three
  // after its newest.
  if (write <= longest + kBehind) {
    if (!sw.bounded) sineBounds(sw, n);
    delays(sw.least, sw.most, shortest, longest);
  }
  // Frames fewer than the shortest delay read only what was written before them; runs of whole
  // eights keep the widest kernel busy.
  if (shortest < 8) return std::nullopt;
  const int chunk = shortest >= n ? n : shortest / 8 * 8;
  if (write > longest + kBehind) return SweptRead{0, chunk};
  if (write + n + 3 <= shortest) return SweptRead{kLineFrames, chunk};
  return std::nullopt;
}

}  // namespace lanterns
