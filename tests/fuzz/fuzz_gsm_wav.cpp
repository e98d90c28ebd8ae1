// libFuzzer target: the WAV reader and encoder of kbx gsm-encode.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzGsmWavOnce(data, size);
  return 0;
}
