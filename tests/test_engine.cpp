// The device graph: activity rule, routes, master row data and output conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/device_types.h"
#include "engine/song_engine.h"
#include "support/image_builder.h"

namespace lanterns {
namespace {

using test::DeviceSpec;
using test::ImageBuilder;

// Writes (generator) or adds (effect) a constant and counts its calls.
class ProbeDevice : public Device {
 public:
  ProbeDevice(float value, bool result, bool generator) : value_(value), result_(result), generator_(generator) {}
  void tick() override { ++ticks; }
  bool render(float* buffer, int frames, float) override {
    ++renders;
    for (int i = 0; i < 2 * frames; ++i) buffer[i] = generator_ ? value_ : buffer[i] + value_;
    return result_;
  }
  int ticks = 0;
  int renders = 0;

 private:
  float value_;
  bool result_;
  bool generator_;
};

DeviceSpec synthSpec(int first = 0, int last = 65535) {
  DeviceSpec d;
  d.type = 20;  // a generator
  d.firstRow = first;
  d.lastRow = last;
  d.rows = {std::vector<uint8_t>(29, 0)};
  return d;
}

DeviceSpec effectSpec(int type) {
  DeviceSpec d;
  d.type = type;
  d.rows = {std::vector<uint8_t>(kColumnLayout[type][0], 0)};
  return d;
}

struct Harness {
  explicit Harness(const ImageBuilder& b) : image(b.image()) {}
  ProbeDevice* add(float value, bool result, bool generator) {
    auto d = std::make_unique<ProbeDevice>(value, result, generator);
    ProbeDevice* p = d.get();
    devices.push_back(std::move(d));
    return p;
  }
  void start() {
    engine.loadWithDevices(image, std::move(devices));
    engine.createBuffers();
  }
  // Renders one row as a block and returns its first left sample.
  float row() {
    engine.advanceRow();
    out.assign(2 * static_cast<size_t>(engine.samplesPerRow()), -99.0f);
    engine.renderBlock(out.data(), engine.samplesPerRow());
    return out[0];
  }
  SongImage image;
  std::vector<std::unique_ptr<Device>> devices = std::vector<std::unique_ptr<Device>>(1);
  SongEngine engine;
  std::vector<float> out;
};

TEST(Engine, GeneratorActiveRangeCountsRowsFromOne) {
  ImageBuilder b;
  b.add(synthSpec(2, 3));
  b.route(1, 0, 255);
  Harness h(b);
  ProbeDevice* gen = h.add(0.5f, true, true);
  h.start();
  const float rows[] = {h.row(), h.row(), h.row(), h.row()};
  EXPECT_EQ(rows[0], 0.0f);
  EXPECT_EQ(rows[1], 0.5f);
  EXPECT_EQ(rows[2], 0.5f);
  EXPECT_EQ(rows[3], 0.0f);
  EXPECT_EQ(gen->ticks, 4);  // ticked every row, also outside its range
  EXPECT_EQ(gen->renders, 2);
}

TEST(Engine, ActivityRuleByType) {
  // 1 generator -> (gain 0) clipper 2 -> master; a delay 3 with no input renders anyway;
  // a filter 4 with no input stays silent; a generator 5 outside its range but fed renders.
  ImageBuilder b;
  b.add(synthSpec());
  b.add(effectSpec(2));
  b.add(effectSpec(5));
  b.add(effectSpec(4));
  b.add(synthSpec(100, 200));
  b.route(1, 2, 0);
  b.route(1, 5, 0);
  b.route(2, 0, 255);
  b.route(3, 0, 255);
  b.route(4, 0, 255);
  b.route(5, 0, 255);
  Harness h(b);
  ProbeDevice* gen = h.add(0.25f, true, true);
  ProbeDevice* clip = h.add(0.125f, true, false);
  ProbeDevice* delay = h.add(0.0625f, true, false);
  ProbeDevice* filter = h.add(1.0f, true, false);
  ProbeDevice* fedGen = h.add(2.0f, true, true);
  h.start();
  const float y = h.row();
  EXPECT_EQ(gen->renders, 1);
  EXPECT_EQ(clip->renders, 1);    // a gain-0 route still sets the input flag
  EXPECT_EQ(delay->renders, 1);   // delays and reverbs always render
  EXPECT_EQ(filter->renders, 0);  // no input: skipped
  EXPECT_EQ(fedGen->renders, 1);  // outside its range but fed
  EXPECT_EQ(y, 0.125f + 0.0625f + 2.0f);
}

TEST(Engine, FalseRenderPassesNothingOn) {
  ImageBuilder b;
  b.add(synthSpec());
  b.add(effectSpec(2));
  b.route(1, 2, 255);
  b.route(2, 0, 255);
  Harness h(b);
  h.add(0.5f, false, true);
  ProbeDevice* clip = h.add(0.25f, true, false);
  h.start();
  EXPECT_EQ(h.row(), 0.0f);
  EXPECT_EQ(clip->renders, 0);
}

TEST(Engine, RouteGainsMixInDoubleAndRoundOnce) {
  ImageBuilder b;
  b.add(synthSpec());
  b.add(synthSpec());
  b.route(1, 0, 128);
  b.route(2, 0, 77);
  b.route(1, 0, 3);
  Harness h(b);
  h.add(0.3f, true, true);
  h.add(-0.7f, true, true);
  h.start();
  // Routes are applied after each source renders, in processing order.
  const float got = h.row();
  float expect = 0.0f;
  expect = static_cast<float>(expect + 0.3f * static_cast<double>(static_cast<float>(128 / 255.0)));
  expect = static_cast<float>(expect + 0.3f * static_cast<double>(static_cast<float>(3 / 255.0)));
  expect = static_cast<float>(expect + -0.7f * static_cast<double>(static_cast<float>(77 / 255.0)));
  EXPECT_EQ(got, expect);
  EXPECT_EQ(h.out[1], expect);
}

TEST(Engine, MasterRowsSetVolumeAndTiming) {
  ImageBuilder b;
  b.masterVolume = {100, 255, 255};
  b.masterRowsPerBeat = {255, 2, 255};
  b.masterTempo = {255, 255, 120};
  Harness h(b);
  h.start();
  EXPECT_EQ(h.engine.samplesPerRow(), 5127);
  EXPECT_EQ(h.engine.masterVolume(), 254);
  h.row();
  EXPECT_EQ(h.engine.masterVolume(), 100);
  EXPECT_EQ(h.engine.samplesPerRow(), 5127);
  h.row();
  EXPECT_EQ(h.engine.samplesPerRow(), 2646000 / (129 * 2));
  h.row();
  EXPECT_EQ(h.engine.samplesPerRow(), 2646000 / (120 * 2));
  h.row();  // past the master rows nothing changes
  EXPECT_EQ(h.engine.samplesPerRow(), 2646000 / (120 * 2));
  EXPECT_EQ(h.engine.songPosition(), 4);
}

TEST(Engine, OnlyTheMasterGivesSilence) {
  ImageBuilder b;
  Harness h(b);
  h.start();
  h.row();
  for (float v : h.out) ASSERT_EQ(v, 0.0f);
}

TEST(Engine, ToInt16RoundsAndClamps) {
  ImageBuilder b;
  b.masterVolume = {255, 0};
  b.masterRowsPerBeat = {255, 255};
  b.masterTempo = {255, 255};
  Harness h(b);
  h.start();
  struct Case { float in; int16_t want; };
  const Case at254[] = {{1.0f, 32258}, {-1.0f, -32258}, {1.5f, 32767}, {-1.5f, -32768},
                        {NAN, 0},      {INFINITY, 32767}, {-INFINITY, -32768},
                        {0.25f, 8064}, {0.75f, 24194}, {-0.25f, -8064}};  // ties go to even
  for (const Case& c : at254) EXPECT_EQ(h.engine.toInt16(c.in), c.want) << c.in;
  h.row();
  h.row();
  EXPECT_EQ(h.engine.masterVolume(), 0);
  EXPECT_EQ(h.engine.toInt16(1.0f), 0);
}

}  // namespace
}  // namespace lanterns
