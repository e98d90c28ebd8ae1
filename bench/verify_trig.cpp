// Checks the fast float sine and cosine against the library for every float in a range, and for
// random doubles: prints mismatches, the largest distance of the fast double from the library's
// result (in units in the last place) and how often the library was called.
//
//   verify_trig [LOW HIGH [THREADS [STRIDE]]]   (default: every float in [2^-20, 65536], 2 threads)
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "engine/fast_trig.h"

namespace {

using namespace lanterns;

// Per-thread results, merged in main; worstUlps is the largest distance seen between a fast double
// and the library's.
struct Tally {
  uint64_t checked = 0;
  uint64_t mismatches = 0;
  uint64_t fallbacks = 0;
  double worstUlps = 0.0;
};

// Measures the distance in steps of the double spacing just above |b|: for b = 1.0 the step is
// 2^-52, so a = 1 + 2^-51 gives 2.
double ulpsApart(double a, double b) {
  const double ulp = std::nextafter(std::fabs(b), INFINITY) - std::fabs(b);
  return std::fabs(a - b) / ulp;
}

// Both float results must match the library's double rounded to float, bit for bit. When reduce
// accepts x, the fast cosine is rebuilt from the kernels by quadrant q. Example: q = 1 gives
// -sinKernel(y). A library call is counted when reduce refuses x or either fast double may not
// round safely.
void checkOne(double x, Tally& t) {
  const float s = sinToFloat(x);
  float s2, c2;
  sinCosToFloat(x, &s2, &c2);
  const double ls = std::sin(x), lc = std::cos(x);
  const bool bad = std::bit_cast<uint32_t>(s) != std::bit_cast<uint32_t>(static_cast<float>(ls)) ||
                   std::bit_cast<uint32_t>(s2) != std::bit_cast<uint32_t>(static_cast<float>(ls)) ||
                   std::bit_cast<uint32_t>(c2) != std::bit_cast<uint32_t>(static_cast<float>(lc));
  if (bad) {
    // Only the first ten mismatches of a tally are printed, but all of them are counted.
    if (t.mismatches < 10) std::printf("MISMATCH at %a\n", x);
    ++t.mismatches;
  }
  double y;
  int q;
  if (fast_trig::reduce(x, &y, &q)) {
    double fs;
    fast_trig::sinDouble(x, &fs);
    const double sk = fast_trig::sinKernel(y), ck = fast_trig::cosKernel(y);
    const double fc = q == 0 ? ck : q == 1 ? -sk : q == 2 ? -ck : sk;
    t.worstUlps = std::max({t.worstUlps, ulpsApart(fs, ls), ulpsApart(fc, lc)});
    if (!fast_trig::roundsSafely(fs) || !fast_trig::roundsSafely(fc)) ++t.fallbacks;
  } else {
    ++t.fallbacks;
  }
  ++t.checked;
}

}  // namespace

int main(int argc, char** argv) {
  // LOW and HIGH are read only when both are given; otherwise the default range is used.
  const float low = argc > 2 ? std::strtof(argv[1], nullptr) : 0x1p-20f;
  const float high = argc > 2 ? std::strtof(argv[2], nullptr) : 65536.0f;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
  const uint32_t stride = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 1;
  // For non-negative floats, bit patterns grow with value, so stepping the integer walks the
  // floats in order.
  const uint32_t first = std::bit_cast<uint32_t>(low), last = std::bit_cast<uint32_t>(high);

  std::vector<Tally> tallies(threads);
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      // Worker w starts w strides in and steps threads × stride. With 2 threads and stride 1,
      // worker 0 takes first, first+2, … and worker 1 takes first+1, first+3, …. A 64-bit counter
      // keeps the step from wrapping past last.
      for (uint64_t b = first + static_cast<uint64_t>(w) * stride; b <= last; b += static_cast<uint64_t>(threads) * stride) {
        checkOne(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(b))), tallies[w]);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  Tally total;
  for (const Tally& t : tallies) {
    total.checked += t.checked;
    total.mismatches += t.mismatches;
    total.fallbacks += t.fallbacks;
    total.worstUlps = std::max(total.worstUlps, t.worstUlps);
  }
  std::printf("floats %g .. %g (every %u): %llu checked, %llu mismatches, %llu library calls, worst %.2f ulps\n",
              low, high, stride, static_cast<unsigned long long>(total.checked),
              static_cast<unsigned long long>(total.mismatches), static_cast<unsigned long long>(total.fallbacks),
              total.worstUlps);

  // Double arguments (oscillator phases, chorus sweeps): random, spread over the whole fast range.
  Tally doubles;
  std::mt19937_64 gen(7);
  for (int i = 0; i < 20000000; ++i) {
    // The magnitude is 2^(k-20) for k in 0..51, so every binary scale from 2^-20 to 2^31 is
    // equally likely.
    const double magnitude = std::ldexp(1.0, static_cast<int>(gen() % 52) - 20);
    const double x = std::uniform_real_distribution<double>(-magnitude, magnitude)(gen);
    checkOne(x, doubles);
  }
  std::printf("random doubles up to 2^31: %llu checked, %llu mismatches, %llu library calls, worst %.2f ulps\n",
              static_cast<unsigned long long>(doubles.checked), static_cast<unsigned long long>(doubles.mismatches),
              static_cast<unsigned long long>(doubles.fallbacks), doubles.worstUlps);
  // Only mismatches fail the run; library calls and ulps are just reported.
  return total.mismatches + doubles.mismatches == 0 ? 0 : 1;
}
