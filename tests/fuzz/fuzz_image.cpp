// libFuzzer target: song image reader followed by a short render.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzImageOnce(data, size);
  return 0;
}
