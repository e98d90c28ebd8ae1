// libFuzzer target: the SoundFont reader and the conversion of its samples.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzSf2Once(data, size);
  return 0;
}
