// Inputs that once made a fuzz target fail, replayed through the same code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/fuzz_bodies.h"

namespace lanterns {
namespace {

TEST(FuzzRegressions, SavedImageInputsRunCleanly) {
  const std::filesystem::path dir = std::filesystem::path(LANTERNS_SOURCE_DIR) / "tests/data/fuzz-image";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(entry.path().string());
    test::fuzzImageOnce(bytes.data(), bytes.size());
    ++count;
  }
  RecordProperty("inputs", count);
}

}  // namespace
}  // namespace lanterns
