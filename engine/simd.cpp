// Which vector instruction set the render paths use, decided once for the whole program.
#include "engine/simd.h"

#include <cstdlib>
#include <cstring>

namespace lanterns {
namespace {

Isa chooseIsa() {
  Isa best = Isa::kSse2;
  if (isaAvailable(Isa::kAvx512)) {
    best = Isa::kAvx512;
  } else if (isaAvailable(Isa::kAvx2)) {
    best = Isa::kAvx2;
  }
  const char* forced = std::getenv("LANTERNS_ISA");
  if (forced == nullptr) return best;
  Isa want = best;
  if (std::strcmp(forced, "sse2") == 0) want = Isa::kSse2;
  if (std::strcmp(forced, "avx2") == 0) want = Isa::kAvx2;
  return static_cast<int>(want) < static_cast<int>(best) ? want : best;
}

}  // namespace

Isa activeIsa() {
  static const Isa isa = chooseIsa();
  return isa;
}

bool wideVectorsActive() {
  static const bool wide = activeIsa() != Isa::kSse2;
  return wide;
}

bool fusedMultiplyAddActive() {
  static const bool fused = wideVectorsActive() && __builtin_cpu_supports("fma");
  return fused;
}

bool isaAvailable(Isa isa) {
  __builtin_cpu_init();  // may run before the library's own start-up code
  switch (isa) {
    case Isa::kSse2: return true;
    case Isa::kAvx2: return __builtin_cpu_supports("avx2");
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
}

}  // namespace lanterns
