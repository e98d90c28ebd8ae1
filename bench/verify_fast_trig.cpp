// Checks the rounded sines and cosines against the C library's over every float of a range, or
// over random doubles, on each instruction set the processor has, and prints mismatches and
// figures. Built on Linux, this holds them to glibc: the same code on Windows gives the same
// floats, since it asks no C library.
//
//   verify_fast_trig floats [LO HI] [--negative]   every float in [LO, HI] (default 0 16384),
//                                                  with --negative also their negatives
//   verify_fast_trig random [COUNT] [MAX]          random doubles up to MAX in magnitude
//                                                  (default 10^8 values, MAX 2^24); also compares
//                                                  the double sinD and cosD with the library's,
//                                                  and where they differ, every chorus delay made
//                                                  from them
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effects/chorus.h"
#include "engine/fast_trig.h"
#include "engine/maths.h"
#include "engine/wide_trig.h"

namespace lanterns {
namespace {

constexpr int kBlock = 4096;
constexpr int kThreads = 2;
constexpr int kMaxReports = 10;
const Isa kIsas[] = {Isa::kSse2, Isa::kAvx2, Isa::kAvx512};
const char* const kIsaNames[] = {"sse2", "avx2", "avx512"};

struct Counts {
  uint64_t values = 0;
  uint64_t mismatches = 0;     // a rounded result that differs from the library's
  uint64_t outsideBracket = 0;  // a bracket that misses the sine or cosine
  uint64_t sinFallbacks = 0;   // values whose bracket straddles two floats or holds the library's
  uint64_t cosFallbacks = 0;
  uint64_t doubleDiffers = 0;  // random mode: sinD or cosD not the library's double
  uint64_t delayDiffers = 0;   // ... and a chorus delay that the difference changes

  void add(const Counts& o) {
    doubleDiffers += o.doubleDiffers;
    delayDiffers += o.delayDiffers;
    values += o.values;
    mismatches += o.mismatches;
    outsideBracket += o.outsideBracket;
    sinFallbacks += o.sinFallbacks;
    cosFallbacks += o.cosFallbacks;
  }
};

std::mutex reportMutex;
std::atomic<int> reports{0};

void report(const char* what, const char* isa, double x, double got, double want) {
  if (reports.fetch_add(1) >= kMaxReports) return;
  std::lock_guard<std::mutex> lock(reportMutex);
  std::printf("MISMATCH %s [%s] x=%a got=%a want=%a\n", what, isa, x, got, want);
}

bool sameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

bool fallsBack(double lo, double hi) {
  return lo == hi || !sameFloat(static_cast<float>(lo), static_cast<float>(hi));
}

// A bracket of one double (lo == hi) is sinD's or cosD's own value; a wider one must hold the
// library's double, which lies within an ulp of it.
bool inBracket(double lo, double hi, double ref, double x, double (*wide)(double)) {
  if (std::isnan(ref)) return true;
  if (lo == hi) return std::bit_cast<uint64_t>(lo) == std::bit_cast<uint64_t>(wide(x));
  return lo <= ref && ref <= hi;
}

// Checks one block of arguments with the scalar functions and every available batch path.
void checkBlock(const std::vector<double>& x, Counts& counts) {
  const int n = static_cast<int>(x.size());
  std::vector<double> refSin(n), refCos(n), lo(n), hi(n);
  std::vector<float> s(n), c(n);
  for (int i = 0; i < n; ++i) {
    refSin[i] = std::sin(x[i]);
    refCos[i] = std::cos(x[i]);
    if (!sameFloat(sinRounded(x[i]), static_cast<float>(refSin[i]))) {
      ++counts.mismatches;
      report("sinRounded", "scalar", x[i], sinRounded(x[i]), refSin[i]);
    }
    if (!sameFloat(cosRounded(x[i]), static_cast<float>(refCos[i]))) {
      ++counts.mismatches;
      report("cosRounded", "scalar", x[i], cosRounded(x[i]), refCos[i]);
    }
  }
  for (int p = 0; p < 3; ++p) {
    if (!isaAvailable(kIsas[p])) continue;
    const TrigBatch& batch = trigBatchFor(kIsas[p]);
    const char* name = kIsaNames[p];
    batch.sinRounded(x.data(), s.data(), n);
    for (int i = 0; i < n; ++i) {
      if (sameFloat(s[i], static_cast<float>(refSin[i]))) continue;
      ++counts.mismatches;
      report("sinRoundedBatch", name, x[i], s[i], refSin[i]);
    }
    batch.sinCosRounded(x.data(), s.data(), c.data(), n);
    for (int i = 0; i < n; ++i) {
      if (!sameFloat(s[i], static_cast<float>(refSin[i]))) {
        ++counts.mismatches;
        report("sinCosRoundedBatch sin", name, x[i], s[i], refSin[i]);
      }
      if (!sameFloat(c[i], static_cast<float>(refCos[i]))) {
        ++counts.mismatches;
        report("sinCosRoundedBatch cos", name, x[i], c[i], refCos[i]);
      }
    }
    batch.sinBracket(x.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; ++i) {
      if (!inBracket(lo[i], hi[i], refSin[i], x[i], sinD)) {
        ++counts.outsideBracket;
        report("sinBracket", name, x[i], lo[i], refSin[i]);
      }
      if (p == 0 && fallsBack(lo[i], hi[i])) ++counts.sinFallbacks;
    }
    batch.cosBracket(x.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; ++i) {
      if (!inBracket(lo[i], hi[i], refCos[i], x[i], cosD)) {
        ++counts.outsideBracket;
        report("cosBracket", name, x[i], lo[i], refCos[i]);
      }
      if (p == 0 && fallsBack(lo[i], hi[i])) ++counts.cosFallbacks;
    }
  }
  counts.values += static_cast<uint64_t>(n);
}

// Where sinD and the library's sine part, the chorus delay of every voice at every base and depth
// byte made from either.
void checkDoubles(const std::vector<double>& x, Counts& counts) {
  for (double v : x) {
    const double mine = sinD(v), lib = std::sin(v);
    const bool cosDiffers = std::bit_cast<uint64_t>(cosD(v)) != std::bit_cast<uint64_t>(std::cos(v));
    if (cosDiffers) ++counts.doubleDiffers;
    if (std::bit_cast<uint64_t>(mine) == std::bit_cast<uint64_t>(lib)) continue;
    ++counts.doubleDiffers;
    for (int base = 0; base < 255; ++base) {
      for (int depth = 0; depth < 255; ++depth) {
        for (int j = 0; j < Chorus::kMaxVoices; ++j) {
          Chorus::Voice voice;
          voice.base = f32((static_cast<double>(f32(base / 255.0)) - j / 100.0) * Chorus::kBaseFrames);
          voice.sweep = f32(voice.base * static_cast<double>(f32(depth / 255.0)));
          if (!sameFloat(Chorus::delayFor(voice, mine), Chorus::delayFor(voice, lib))) {
            ++counts.delayDiffers;
            report("chorus delay", "scalar", v, mine, lib);
          }
        }
      }
    }
  }
}

// Every float whose bit pattern lies in [first, last], split between the threads by blocks.
Counts checkFloats(uint32_t first, uint32_t last, bool negative) {
  std::atomic<uint64_t> next{first};
  std::vector<Counts> perThread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<double> x;
      for (;;) {
        const uint64_t start = next.fetch_add(kBlock);
        if (start > last) break;
        const uint64_t end = std::min<uint64_t>(start + kBlock - 1, last);
        x.clear();
        for (uint64_t b = start; b <= end; ++b) {
          const double v = std::bit_cast<float>(static_cast<uint32_t>(b));
          x.push_back(v);
          if (negative) x.push_back(-v);
        }
        checkBlock(x, perThread[t]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  Counts total;
  for (const Counts& c : perThread) total.add(c);
  return total;
}

// Half the values uniform in [-max, max], half with a uniform binary exponent, so that small
// arguments and every scale up to max are seen.
Counts checkRandom(uint64_t count, double max) {
  std::vector<Counts> perThread(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 gen(12345 + t);
      std::uniform_real_distribution<double> uniform(-max, max);
      std::uniform_real_distribution<double> exponent(-30.0, std::log2(max));
      std::vector<double> x(kBlock);
      for (uint64_t done = 0; done < count / kThreads; done += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
          x[i] = (i & 1) ? uniform(gen) : std::copysign(std::exp2(exponent(gen)), uniform(gen));
        }
        checkBlock(x, perThread[t]);
        checkDoubles(x, perThread[t]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  Counts total;
  for (const Counts& c : perThread) total.add(c);
  return total;
}

int usage() {
  std::fprintf(stderr,
               "usage: verify_fast_trig floats [LO HI] [--negative]\n"
               "       verify_fast_trig random [COUNT] [MAX]\n");
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string paths = "scalar";
  for (int p = 0; p < 3; ++p) {
    if (isaAvailable(kIsas[p])) paths += std::string(" ") + kIsaNames[p];
  }
  std::printf("the plain batch functions use %s\n", kIsaNames[static_cast<int>(activeIsa())]);
  const auto start = std::chrono::steady_clock::now();
  Counts counts;
  if (mode == "floats") {
    bool negative = false;
    std::vector<double> bounds;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--negative") == 0) {
        negative = true;
      } else {
        bounds.push_back(std::strtod(argv[i], nullptr));
      }
    }
    if (bounds.empty()) bounds = {0.0, 16384.0};
    if (bounds.size() != 2 || !(bounds[0] >= 0.0 && bounds[0] <= bounds[1])) return usage();
    const float lo = static_cast<float>(bounds[0]), hi = static_cast<float>(bounds[1]);
    std::printf("every float in [%g, %g]%s, paths: %s\n", lo, hi, negative ? " and negatives" : "",
                paths.c_str());
    counts = checkFloats(std::bit_cast<uint32_t>(lo), std::bit_cast<uint32_t>(hi), negative);
  } else if (mode == "random") {
    const uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000000ull;
    const double max = argc > 3 ? std::strtod(argv[3], nullptr) : 0x1p24;
    if (!(max > 0.0)) return usage();
    std::printf("%" PRIu64 " random doubles up to %g, paths: %s\n", count, max, paths.c_str());
    counts = checkRandom(count, max);
  } else {
    return usage();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double n = static_cast<double>(counts.values);
  std::printf("values %" PRIu64 "\nmismatches %" PRIu64 "\noutside bracket %" PRIu64 "\n",
              counts.values, counts.mismatches, counts.outsideBracket);
  if (mode == "random") {
    std::printf("sinD or cosD unlike the library's double %" PRIu64 " (%.3g per value), chorus delays changed %" PRIu64 "\n",
                counts.doubleDiffers, counts.doubleDiffers / n, counts.delayDiffers);
  }
  std::printf("sinD/cosD calls: sin %" PRIu64 " (%.3g per value), cos %" PRIu64 " (%.3g per value)\n",
              counts.sinFallbacks, counts.sinFallbacks / n, counts.cosFallbacks,
              counts.cosFallbacks / n);
  std::printf("time %.1f s\n", seconds);
  return counts.mismatches == 0 && counts.outsideBracket == 0 && counts.delayDiffers == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lanterns

int main(int argc, char** argv) { return lanterns::run(argc, argv); }
