// libFuzzer target: the song source compiler, then the image reader and a short render of its image.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzSongOnce(data, size);
  return 0;
}
