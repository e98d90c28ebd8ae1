// The processor's vector instruction sets: the one every render path uses, chosen once, and the lane types.
#pragma once

#include <cstdint>
#include <immintrin.h>

namespace lanterns {

// The vector instruction sets the render paths are built for, narrowest first. The one in use is the
// widest the processor has, or the one LANTERNS_ISA=sse2|avx2|avx512 names (never wider than the
// processor has). Every unit with vector forms asks here, so that LANTERNS_ISA=sse2 forces all the
// plain paths together.
enum class Isa { kSse2, kAvx2, kAvx512 };
Isa activeIsa();
bool isaAvailable(Isa isa);
// Whether the AVX2-or-wider forms run.
bool wideVectorsActive();
// Whether double fused multiply-adds of float products may run (on the wide forms of an FMA processor).
bool fusedMultiplyAddActive();

// What each wide form is compiled for, written once: a kernel carries no more than activeIsa()
// checks before it picks the kernel (the fused forms run only where fusedMultiplyAddActive()).
#define LANTERNS_AVX2 __attribute__((target("avx2")))
#define LANTERNS_AVX2_FMA __attribute__((target("avx2,fma")))
#define LANTERNS_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
#define LANTERNS_AVX512_FMA __attribute__((target("avx512f,avx512dq,avx512vl,fma")))

// Of one function per instruction set, the one for the set in use; `plain` is the SSE2 form or
// the plain version that does the work (or none of it) without wider vectors.
template <typename Fn>
Fn pickForIsa(Fn plain, Fn avx2, Fn avx512) {
  switch (activeIsa()) {
    case Isa::kAvx512: return avx512;
    case Isa::kAvx2: return avx2;
    case Isa::kSse2: break;
  }
  return plain;
}

// The compiler's vector types that the kernels are written over once, named by element and lane count.
typedef double D2 __attribute__((vector_size(16)));
typedef int64_t L2 __attribute__((vector_size(16)));
typedef float F2 __attribute__((vector_size(8)));
typedef int32_t I2 __attribute__((vector_size(8)));
typedef double D4 __attribute__((vector_size(32)));
typedef int64_t L4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef double D8 __attribute__((vector_size(64)));
typedef int64_t L8 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));

// Each lane rounded to the nearest float and widened again: float(e) lane by lane.
inline __m128d roundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
LANTERNS_AVX2 inline __m256d roundToFloat(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
// Eight lanes convert through the all-lanes masked forms: the plain ones start from an undefined
// vector, which the compiler warns about.
LANTERNS_AVX512 inline __m256 narrowToFloat(__m512d v) { return _mm512_maskz_cvtpd_ps(0xFF, v); }
LANTERNS_AVX512 inline __m512d widenToDouble(__m256 v) { return _mm512_maskz_cvtps_pd(0xFF, v); }
LANTERNS_AVX512 inline __m512d roundToFloat(__m512d v) { return widenToDouble(narrowToFloat(v)); }

}  // namespace lanterns
