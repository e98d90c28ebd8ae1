// Inputs that once made a fuzz target fail, and the targets' seeds, replayed through the same code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_bodies.h"

namespace lanterns {
namespace {

// Replays every file of tests/data/<folder> through the body of target `kind`.
int replay(const std::string& folder, const std::string& kind) {
  const std::filesystem::path dir = std::filesystem::path(LANTERNS_SOURCE_DIR) / "tests/data" / folder;
  test::FuzzBody body = test::fuzzBody(kind);
  // An unknown target name fails the test, but zero is returned so the caller's sum still works.
  if (body == nullptr) {
    ADD_FAILURE() << "no fuzz target named " << kind;
    return 0;
  }
  // A missing folder is not an error: that target simply has no saved inputs there.
  if (!std::filesystem::is_directory(dir)) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Subfolders and the README note are skipped; every other regular file counts as one input.
    if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(entry.path().string());
    body(bytes.data(), bytes.size());
    ++count;
  }
  return count;
}

class FuzzRegressions : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzRegressions, SavedInputsAndSeedsRunCleanly) {
  const std::string kind = GetParam();
  // Saved failures and seeds sit in separate folders, fuzz-<kind> and fuzz-seeds/<kind>; both are
  // replayed and their counts summed.
  const int count = replay("fuzz-" + kind, kind) + replay("fuzz-seeds/" + kind, kind);
  // The count is recorded as a test property, so a run that found no inputs can be seen in the
  // report.
  RecordProperty("inputs", count);
}

// Each target name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         ::testing::Values("image", "sf2", "sound_bank", "dls_listing", "gsm_wav", "song"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace lanterns
