// libFuzzer target: the DLS bank listing.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanterns::test::fuzzDlsListingOnce(data, size);
  return 0;
}
