// libFuzzer target: reading one sample from a sound bank file at an offset.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzSoundBankOnce(data, size);
  return 0;
}
