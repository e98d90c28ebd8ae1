// Test helpers: the image builder and the listening hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/image_builder.h"

namespace lanterns::test {

namespace {
// Low byte first: 0x1234 pushes 0x34 then 0x12; bits above 16 are dropped.
void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> ImageBuilder::bytes() const {
  // n counts the master as device 0 plus every added device: two added devices make n = 3.
  const int n = static_cast<int>(devices.size()) + 1;
  std::vector<uint8_t> b = {'K', 'B', 'X', 0, static_cast<uint8_t>(tempo), static_cast<uint8_t>(rowsPerBeat)};
  // Song rows as four bytes, low byte first.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(songRows >> (8 * i)));
  b.push_back(static_cast<uint8_t>(n));
  b.push_back(0);
  for (const DeviceSpec& d : devices) b.push_back(static_cast<uint8_t>(d.type));
  // With no explicit order, devices are listed 1 .. n - 1; an explicit order is written exactly as
  // given.
  if (order.empty()) {
    for (int i = 1; i < n; ++i) b.push_back(static_cast<uint8_t>(i));
  } else {
    for (int d : order) b.push_back(static_cast<uint8_t>(d));
  }
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(routes.size()));
  for (const Route& r : routes) {
    b.push_back(r.source);
    b.push_back(r.destination);
    b.push_back(r.gain);
  }
  // One length covers all three master columns written back to back, so the three vectors are
  // meant to be the same size.
  put16(b, static_cast<int>(masterVolume.size()));
  b.insert(b.end(), masterVolume.begin(), masterVolume.end());
  b.insert(b.end(), masterRowsPerBeat.begin(), masterRowsPerBeat.end());
  b.insert(b.end(), masterTempo.begin(), masterTempo.end());
  for (const DeviceSpec& d : devices) {
    put16(b, d.firstRow);
    put16(b, d.lastRow);
    const int r = static_cast<int>(d.rows.size());
    put16(b, r);
    b.push_back(static_cast<uint8_t>(d.channels));
    b.insert(b.end(), d.prefix.begin(), d.prefix.end());
    // Columns are written column-major, short records padded with 0: records {1,2,3} and {4,5}
    // give K = 3 and bytes 1 4 2 5 3 0.
    const int k = d.columns >= 0 ? d.columns : (r > 0 ? static_cast<int>(d.rows[0].size()) : 0);
    for (int j = 0; j < k; ++j) {
      for (int i = 0; i < r; ++i) b.push_back(j < static_cast<int>(d.rows[i].size()) ? d.rows[i][j] : 0);
    }
  }
  return b;
}

SongImage ImageBuilder::image() const {
  ImageError error;
  const std::vector<uint8_t> b = bytes();
  // Outside a running test there is no test info and nothing is kept.
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    // The counter is shared by the whole process, so several images from one test get distinct
    // names.
    static int serial = 0;
    keepImage(std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(++serial), b);
  }
  std::optional<SongImage> img = SongImage::parse(b, &error);
  if (!img) {
    // ADD_FAILURE lets the test go on, so a fallback image is still returned for the caller to
    // use.
    ADD_FAILURE() << "test image refused at byte " << error.offset << ": " << error.message;
    std::vector<uint8_t> empty = {'K', 'B', 'X', 0, 129, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    return *SongImage::parse(empty, &error);
  }
  return std::move(*img);
}

void keepImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("LANTERNS_TEST_IMAGES");
  // An unset or empty variable turns keeping off.
  if (dir == nullptr || *dir == 0) return;
  const std::string path = std::string(dir) + "/" + name + ".kbx";
  // A file that cannot be opened is skipped without any message.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace lanterns::test
