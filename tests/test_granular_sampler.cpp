// The granular sampler: envelopes, pitch, grain loops, grain starts and their draws, the bank
// file's bounded reading, and a short render pinned by hash.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/maths.h"
#include "engine/song_engine.h"
#include "instruments/granular_sampler.h"
#include "instruments/segment_envelope.h"
#include "instruments/sound_bank_file.h"
#include "support/image_builder.h"

namespace lanterns {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, holding drivers/gm.dls when the test writes one.
class TempSystemDir {
 public:
  explicit TempSystemDir(const std::string& name)
      : dir_(fs::temp_directory_path() / ("lanterns-granular-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "drivers");
  }
  ~TempSystemDir() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }
  std::string bank() const { return (dir_ / "drivers" / "gm.dls").string(); }

  // Writes the bank: twelve junk bytes, then a u32 length and the samples (only `cut` bytes of it).
  uint32_t writeBank(const std::vector<int16_t>& samples, uint32_t length, size_t cut = SIZE_MAX) const {
    std::vector<uint8_t> b(12, 0xAB);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (int16_t s : samples) {
      b.push_back(static_cast<uint8_t>(s));
      b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    if (cut < b.size()) b.resize(cut);
    std::ofstream(bank(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<std::streamsize>(b.size()));
    return 12;
  }

 private:
  fs::path dir_;
};

std::vector<uint8_t> header(int flags, int rootKey, uint32_t offset, uint32_t loopStart, uint32_t loopEnd) {
  std::vector<uint8_t> h = {static_cast<uint8_t>(flags), static_cast<uint8_t>(rootKey)};
  for (uint32_t v : {offset, loopStart, loopEnd}) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return h;
}

// Fixed columns: interval, position, position spread, amplitude, amplitude spread, stereo
// spread, pitch spread, grain A D S H R, voice A D S H R.
using Columns = std::array<uint8_t, 17>;
const Columns kPlain = {0, 128, 0, 254, 0, 0, 0, 0, 0, 254, 254, 0, 0, 0, 254, 254, 0};

std::vector<uint8_t> row(const Columns& c, std::vector<uint8_t> notes) {
  std::vector<uint8_t> r(c.begin(), c.end());
  r.insert(r.end(), notes.begin(), notes.end());
  return r;
}

// One sampler (device 1) in a song, built by the engine as the players build it.
struct Rig {
  std::unique_ptr<SongImage> image;
  std::unique_ptr<SongEngine> engine;
  GranularSampler* sampler = nullptr;

  Rig(const std::string& systemDir, std::vector<uint8_t> head, int channels, std::vector<std::vector<uint8_t>> rows,
      bool warnings = false, int devices = 1) {
    test::ImageBuilder b;
    for (int d = 0; d < devices; ++d) {
      test::DeviceSpec spec;
      spec.type = 23;
      spec.channels = channels;
      spec.prefix = head;
      spec.rows = rows;
      spec.columns = 17 + channels;
      b.route(b.add(spec), 0);
    }
    image = std::make_unique<SongImage>(b.image());
    engine = std::make_unique<SongEngine>();
    EngineOptions options;
    options.systemDir = systemDir;
    options.warnings = warnings;
    std::string error;
    EXPECT_TRUE(engine->loadSong(*image, options, &error)) << error;
    engine->createBuffers();
    sampler = dynamic_cast<GranularSampler*>(engine->device(1));
  }
  Lcg& lcg() { return engine->dsp().lcg; }
  int activeGrains(int voice) const {
    int n = 0;
    for (const Grain& g : sampler->voice(voice).grains) n += g.active;
    return n;
  }
  std::vector<float> render(int frames) {
    std::vector<float> buf(2 * static_cast<size_t>(frames));
    sampler->render(buf.data(), frames, 1.0f);
    return buf;
  }
};

TEST(SegmentEnvelope, ValuesAtEverySegmentBoundary) {
  const SegmentEnvelope env{3, 4, 0.5f, 2, 4};
  struct Case { uint32_t age; float value; bool ended; };
  const Case cases[] = {
      {0, 0.0f, false},          {2, f32(2.0 / 3), false},  // attack
      {3, 1.0f, false},          {6, 0.625f, false},        // decay from 1 towards the sustain level
      {7, 0.5f, false},          {8, 0.5f, false},          // hold
      {9, 0.5f, false},          {12, 0.125f, false},       // release
      {13, 0.0f, true},          {0xFFFFFFFFu, 0.0f, true},
  };
  for (const Case& c : cases) {
    bool ended = false;
    EXPECT_EQ(env.value(c.age, &ended), c.value) << c.age;
    EXPECT_EQ(ended, c.ended) << c.age;
  }
  EXPECT_EQ(env.releaseStart(), 9u);
}

TEST(GranularSampler, ColumnMappings) {
  EXPECT_EQ(grainSegmentFrames(0), 1u);
  EXPECT_EQ(grainSegmentFrames(255), 441000u);
  EXPECT_EQ(grainSegmentFrames(128), static_cast<uint32_t>(std::nearbyint(
                                         static_cast<double>(powF(f32(128 / 255.0), 4.0f)) * 440999.0 + 1.0)));
  GrainParams p;
  Columns c{};
  p.set(c.data(), 1000);
  EXPECT_EQ(p.interval, 1u);  // a grain every frame
  EXPECT_EQ(p.position, 1u);
  c[0] = 255;
  c[1] = 255;
  p.set(c.data(), 1000);
  EXPECT_EQ(p.interval, 88200u);
  EXPECT_EQ(p.position, 998u);  // N - 2
  // N - 3 taken as unsigned for a sample of fewer than three points.
  p.set(c.data(), 2);
  EXPECT_EQ(p.position, 0u);  // rint(4294967295 + 1) keeps its low 32 bits
}

TEST(GranularSampler, PitchRatioFromNoteAndRootKey) {
  float pitch[255];
  fillPitchTable(pitch);
  struct Case { int note, root; float ratio; };
  const Case cases[] = {
      {0x41, 60, 1.0f},
      {0x51, 60, 2.0f},
      {0x31, 60, 0.5f},
      {0x51, 72, 1.0f},
      {0x4A, 60, f32(static_cast<double>(pitch[0x4A]) / pitch[0x41])},
      {0x01, 127, f32(static_cast<double>(pitch[0]) / pitch[0x41])},     // below the table: entry 0
      {0xFE, -128, f32(static_cast<double>(pitch[254]) / pitch[0x41])},  // above it: entry 254
  };
  for (const Case& c : cases) EXPECT_EQ(grainPitchRatio(pitch, c.note, c.root), c.ratio) << c.note << " " << c.root;
}

TEST(GranularSampler, LoopModesAtBothEnds) {
  struct Case {
    const char* what;
    int mode;
    float position, step;
    int direction;
    bool active;
    float endPosition;
    int endDirection;
  };
  // Loop 4..10 in a sample of 20 points.
  const Case cases[] = {
      {"loop: forward past the end", 1, 9.5f, 1.0f, 1, true, 4.0f, 1},
      {"loop: backward at the start", 1, 4.5f, 1.0f, -1, true, 10.0f, -1},
      {"loop: forward below the end", 1, 8.5f, 1.0f, 1, true, 9.5f, 1},
      {"loop: forward at the start stays", 1, 3.0f, 1.0f, 1, true, 4.0f, 1},
      {"back and forth: end turns back", 2, 9.5f, 1.0f, 1, true, 10.0f, -1},
      {"back and forth: start turns forward", 2, 4.5f, 1.0f, -1, true, 4.0f, 1},
      {"one shot: forward reaches N - 1", 0, 18.5f, 1.0f, 1, false, 19.5f, 1},
      {"one shot: backward from 1.0", 3, 1.0f, 0.5f, -1, false, 0.5f, -1},
      {"one shot: inside", 0, 5.0f, 1.0f, 1, true, 6.0f, 1},
  };
  const GrainLoop loop{0, 4, 10, 20};
  for (const Case& c : cases) {
    Grain g;
    g.active = true;
    g.position = c.position;
    g.step = c.step;
    g.direction = static_cast<int8_t>(c.direction);
    GrainLoop l = loop;
    l.mode = c.mode;
    advanceGrain(g, l);
    EXPECT_EQ(g.active, c.active) << c.what;
    EXPECT_EQ(g.position, c.endPosition) << c.what;
    EXPECT_EQ(g.direction, c.endDirection) << c.what;
  }
  // The loop points compare unsigned: a backward grain below 0 with loop start 0 is past any end.
  Grain g;
  g.active = true;
  g.position = 0.5f;
  g.step = 1.0f;
  g.direction = -1;
  advanceGrain(g, GrainLoop{2, 0, 10, 20});
  EXPECT_EQ(g.position, 10.0f);
  EXPECT_EQ(g.direction, -1);
}

TEST(BankSample, ReadsAreBoundedByTheFile) {
  TempSystemDir dir("bounded");
  const std::vector<int16_t> samples = {100, -200, 300, -400, 500};
  struct Case {
    const char* what;
    uint32_t length;
    size_t cut;
    uint32_t offset;
    uint32_t count;
    size_t stored;
  };
  const Case cases[] = {
      {"whole", 10, SIZE_MAX, 12, 5, 5},
      {"odd length drops its last byte", 9, SIZE_MAX, 12, 4, 4},
      {"truncated after three samples", 10, 16 + 6, 12, 5, 3},
      {"absurd length", 0xFFFFFFFFu, SIZE_MAX, 12, 0x7FFFFFFFu, 5},
      {"length cut short", 0x0100000A, 14, 12, 5, 0},  // the length's missing bytes read as zero
      {"offset past the end", 10, SIZE_MAX, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    dir.writeBank(samples, c.length, c.cut);
    BankSample s;
    ASSERT_TRUE(s.read(dir.bank(), c.offset)) << c.what;
    EXPECT_TRUE(s.loaded()) << c.what;
    EXPECT_EQ(s.count(), c.count) << c.what;
    EXPECT_EQ(s.stored(), c.stored) << c.what;
    for (size_t i = 0; i < c.stored && i < 4; ++i) EXPECT_EQ(s.at(static_cast<int64_t>(i)), samples[i]) << c.what;
    // Reads at N, N + 1, far beyond and before 0 yield 0.
    for (int64_t i : {int64_t{c.count}, int64_t{c.count} + 1, int64_t{1} << 40, int64_t{-1}}) {
      EXPECT_EQ(s.at(i), 0) << c.what << " at " << i;
    }
  }
  // A folder where the bank should be does not open; the second place is then used.
  BankSample s;
  EXPECT_FALSE(s.read(dir.path(), 0));
  fs::remove(dir.bank());
  fs::create_directories(dir.bank());
  fs::create_directories(fs::path(dir.path()) / "drivers" / "etc");
  const std::vector<std::string> paths = soundBankPaths(dir.path());
  {
    std::ofstream(paths[1], std::ios::binary).write("\0\0\0\0\4\0\0\0\1\0\2\0", 12);
  }
  EXPECT_EQ(s.readFirst(paths, 4), 1);
  EXPECT_EQ(s.count(), 2u);
  EXPECT_EQ(s.at(1), 2);
}

TEST(GranularSampler, MissingBankIsSilentWithOneWarning) {
  const std::string nowhere = (fs::temp_directory_path() / "lanterns-granular-no-such-folder").generic_string();
  const std::vector<std::vector<uint8_t>> rows = {row(kPlain, {0x41})};
  testing::internal::CaptureStderr();
  Rig rig(nowhere, header(0, 60, 12, 0, 0), 1, rows, /*warnings=*/true, /*devices=*/3);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(nowhere + "/drivers/gm.dls"), std::string::npos) << said;
  EXPECT_NE(said.find(nowhere + "/drivers/etc/gm.dls"), std::string::npos) << said;

  rig.sampler->tick();
  std::vector<float> buf(64, 0.75f);
  const uint32_t seed = rig.lcg().seed();
  EXPECT_FALSE(rig.sampler->render(buf.data(), 32, 1.0f));
  for (float v : buf) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(rig.lcg().seed(), seed);  // no grain starts, no draws
  EXPECT_FALSE(rig.sampler->voice(1).finished);  // the voices still advance their notes

  testing::internal::CaptureStderr();
  Rig quiet(nowhere, header(0, 60, 12, 0, 0), 1, rows, /*warnings=*/false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GranularSampler, NotesToggleVoicesAndReleaseMovesTheAge) {
  TempSystemDir dir("toggle");
  dir.writeBank(std::vector<int16_t>(1000, 1000), 2000);
  Columns c = kPlain;
  c[12] = 40, c[13] = 60, c[15] = 90, c[16] = 40;  // voice envelope
  Rig rig(dir.path(), header(0, 60, 12, 0, 0), 1,
          {row(c, {0x41}), row(c, {0}), row(c, {0x45}), row(c, {255}), row(c, {0})});
  GranularSampler& s = *rig.sampler;
  s.tick();  // the first note starts voice 1
  const uint32_t releaseAt = s.params().voiceEnvelope.releaseStart();
  ASSERT_GT(releaseAt, 105u);
  EXPECT_FALSE(s.voice(1).finished);
  EXPECT_TRUE(s.voice(0).finished);
  EXPECT_EQ(s.voice(1).pitchRatio, 1.0f);
  rig.render(100);
  EXPECT_EQ(s.voice(1).age, 100u);
  s.tick();  // no note: nothing changes
  EXPECT_EQ(s.voice(1).age, 100u);
  s.tick();  // the second note releases voice 1 and starts voice 0
  EXPECT_EQ(s.voice(1).age, releaseAt);
  EXPECT_FALSE(s.voice(0).finished);
  EXPECT_EQ(s.voice(0).age, 0u);
  rig.render(5);
  s.tick();  // note off: both sounding voices released; voice 1 is already in its release
  EXPECT_EQ(s.voice(1).age, releaseAt + 5);
  EXPECT_EQ(s.voice(0).age, releaseAt);
  s.tick();  // the note off stays current and repeats: nothing moves back
  EXPECT_EQ(s.voice(0).age, releaseAt);
  // The voice envelope's end finishes the voice and clears its grains.
  rig.render(static_cast<int>(s.params().voiceEnvelope.release) + 10);
  EXPECT_TRUE(s.voice(0).finished);
  EXPECT_TRUE(s.voice(1).finished);
  EXPECT_EQ(rig.activeGrains(0), 0);
}

TEST(GranularSampler, AllSlotsBusyStartsNothingAndResetsTheCountdown) {
  TempSystemDir dir("busy");
  dir.writeBank(std::vector<int16_t>(5000, 1000), 10000);
  Columns c = kPlain;
  c[0] = 1;                       // a grain every 347 frames
  c[7] = 254, c[12] = 254;        // long attacks keep every grain alive
  Rig rig(dir.path(), header(5, 60, 12, 100, 4000), 1, {row(c, {0x41})});
  rig.sampler->tick();
  const uint32_t interval = rig.sampler->params().interval;
  ASSERT_EQ(interval, 347u);
  Lcg expected = rig.lcg();
  for (int i = 0; i < 128 * 4; ++i) expected.next();  // reversal disabled: four draws a grain
  rig.render(static_cast<int>(128 * interval + 1));
  EXPECT_EQ(rig.activeGrains(1), 128);
  EXPECT_EQ(rig.lcg().seed(), expected.seed());
  EXPECT_EQ(rig.sampler->voice(1).countdown, static_cast<int32_t>(interval) - 1);
}

TEST(GranularSampler, GrainStartsDrawInOrder) {
  TempSystemDir dir("draws");
  dir.writeBank(std::vector<int16_t>(5000, 1000), 10000);
  Columns c = kPlain;
  c[0] = 254;   // the longest interval a stream can set (255 keeps): the first grain at once
  c[2] = 10;    // position spread
  c[4] = 60;    // amplitude spread
  c[5] = 200;   // stereo spread
  c[6] = 150;   // pitch spread
  Rig rig(dir.path(), header(1, 60, 12, 100, 4900), 1, {row(c, {0x41})});
  GranularSampler& s = *rig.sampler;
  s.tick();
  ASSERT_EQ(s.params().interval, 87854u);
  Lcg replay = rig.lcg();
  rig.render(1);
  ASSERT_EQ(rig.activeGrains(1), 1);
  const GrainParams& p = s.params();
  const Grain& g = s.voice(1).grains[0];
  const float u1 = replay.unitDraw();
  const int dir1 = replay.next();
  const float u3 = replay.unitDraw(), u4 = replay.unitDraw(), u5 = replay.unitDraw();
  EXPECT_EQ(rig.lcg().seed(), replay.seed());
  const float start = f32(static_cast<double>(u1) * p.positionSpread + p.position - p.positionSpread * 0.5);
  // The position has taken its first step.
  EXPECT_EQ(g.direction, (dir1 & 1) ? -1 : 1);
  EXPECT_EQ(g.position, f32(static_cast<double>(start) + static_cast<double>(g.step) * g.direction));
  EXPECT_EQ(g.amplitude, std::clamp(f32(static_cast<double>(u3) * p.amplitudeSpread + p.amplitude -
                                        p.amplitudeSpread), 0.0f, 1.0f));
  EXPECT_EQ(g.step, f32((static_cast<double>(u4) - 0.5) * p.pitchSpread + 1.0));
  EXPECT_EQ(g.pan, f32(static_cast<double>(u5) * p.stereoSpread + 0.5 - 0.5 * p.stereoSpread));
  rig.render(87853);
  EXPECT_EQ(rig.activeGrains(1), 1);
  rig.render(1);
  EXPECT_EQ(rig.activeGrains(1), 2);
}

// Whole renders count a sampler's generator draws before each block where no grain start can
// find its voice's slots all taken, so that the devices after it need not wait for it. The count
// must be the draws the block then makes, through grain starts at the block's first and last
// frames, voices that end within a block and go on starting grains, one-shot samples whose grains
// end at the sample's ends, and voices crowded with grains, whose blocks it must leave uncounted.
TEST(GranularSampler, DrawsCountedAheadAreTheDrawsOfTheBlock) {
  TempSystemDir dir("ahead");
  dir.writeBank(std::vector<int16_t>(5000, 1000), 10000);
  struct Case {
    const char* name;
    int flags;
    Columns columns;
    bool crowded;  // some blocks cannot be counted
  };
  Columns sparse = kPlain;
  sparse[0] = 3;                         // a grain every 1037 frames
  sparse[13] = 1, sparse[16] = 2;        // the voice ends soon after its release
  Columns shortGrains = kPlain;
  shortGrains[0] = 0;                    // a grain every frame
  shortGrains[7] = shortGrains[8] = 2, shortGrains[10] = shortGrains[11] = 2;
  shortGrains[6] = 200;                  // pitch spread: grains walk at different speeds
  Columns crowded = kPlain;
  crowded[0] = 0;
  crowded[7] = 254, crowded[12] = 254;   // grains outlive many starts
  const Case cases[] = {
      {"looping, reversals", 1, sparse, false},
      {"one shot, no reversals", 4, sparse, false},
      {"short grains every frame", 0, shortGrains, false},
      {"crowded voice", 5, crowded, true},
  };
  for (const Case& c : cases) {
    Rig rig(dir.path(), header(c.flags, 60, 12, 100, 4000), 2,
            {row(c.columns, {0x41, 0}), row(c.columns, {0x45, 0x48}), row(c.columns, {255, 0}),
             row(c.columns, {0, 255}), row(c.columns, {0x43, 0})});
    int counted = 0, uncounted = 0;
    for (int frames : {1, 1036, 1038, 5000, 257, 2074, 300, 4000, 9000, 1}) {
      rig.sampler->tick();
      const int64_t ahead = rig.sampler->drawsAhead(frames);
      Lcg expected = rig.lcg();
      if (ahead >= 0) expected.skip(static_cast<uint64_t>(ahead));
      rig.render(frames);
      if (ahead < 0) {
        ++uncounted;
        continue;
      }
      ++counted;
      EXPECT_EQ(rig.lcg().seed(), expected.seed()) << c.name << ", " << frames << " frames, " << ahead << " counted";
    }
    EXPECT_GE(counted, c.crowded ? 1 : 3) << c.name;
    EXPECT_EQ(uncounted > 0, c.crowded) << c.name;
  }
}

TEST(GranularSampler, StereoSpreadZeroIsCentred) {
  TempSystemDir dir("centre");
  dir.writeBank(std::vector<int16_t>(3000, 32766), 6000);
  Columns c = kPlain;
  c[0] = 0;
  c[4] = 254;  // amplitude spread: every grain a different level
  Rig rig(dir.path(), header(4, 60, 12, 0, 0), 1, {row(c, {0x41})});
  rig.sampler->tick();
  const std::vector<float> out = rig.render(50);
  for (const Grain& g : rig.sampler->voice(1).grains) {
    if (g.active) {
      EXPECT_EQ(g.pan, 0.5f);
    }
  }
  for (int f = 0; f < 50; ++f) EXPECT_EQ(out[2 * f], out[2 * f + 1]) << f;
  // Frame 2: voice and grain envelopes are at their sustain level L; three grains play, each
  // w = float(L x amplitude) weighted by sqrt(0.5) on both sides.
  const float l = f32(254 / 255.0);
  float sum = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const Grain& g = rig.sampler->voice(1).grains[k];
    bool ended = false;
    const float e = rig.sampler->params().grainEnvelope.value(2 - k, &ended);
    sum = f32(sum + std::sqrt(0.5) * f32(static_cast<double>(e) * g.amplitude));
  }
  EXPECT_EQ(out[4], f32(static_cast<double>(sum) * l));
}

TEST(GranularSampler, AmplitudeAndSpreadAtTheirEnds) {
  TempSystemDir dir("amplitude");
  dir.writeBank(std::vector<int16_t>(3000, 20000), 6000);
  Columns c = kPlain;
  c[0] = 0;
  c[3] = 254, c[4] = 254;  // amplitude and its spread at the top
  Rig rig(dir.path(), header(4, 60, 12, 0, 0), 1, {row(c, {0x41})});
  rig.sampler->tick();
  rig.render(128);
  float lo = 1.0f, hi = 0.0f;
  for (const Grain& g : rig.sampler->voice(1).grains) {
    ASSERT_TRUE(g.active);
    EXPECT_GE(g.amplitude, 0.0f);
    EXPECT_LE(g.amplitude, 1.0f);
    lo = std::min(lo, g.amplitude);
    hi = std::max(hi, g.amplitude);
  }
  EXPECT_LT(lo, 0.05f);
  EXPECT_GT(hi, 0.95f);

  c[3] = 0;  // amplitude 0: silent whatever the spread
  Rig silent(dir.path(), header(4, 60, 12, 0, 0), 1, {row(c, {0x41})});
  silent.sampler->tick();
  for (float v : silent.render(500)) ASSERT_EQ(v, 0.0f);
  for (const Grain& g : silent.sampler->voice(1).grains) EXPECT_EQ(g.amplitude, 0.0f);
}

// Long buffers render grain by grain over the frames between grain starts, buffers of a few
// frames one frame at a time: both must give the same samples and the same draws, through grains
// that end at the sample's ends, turn at loop points, and a voice envelope that runs out mid-way.
TEST(GranularSampler, BufferSizesDoNotChangeTheOutput) {
  TempSystemDir dir("chunks");
  std::vector<int16_t> wave(3000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07) - 2000 * std::cos(i * 0.4));
  dir.writeBank(wave, 2 * 3000);
  struct Case {
    int flags;
    uint32_t loopStart, loopEnd;
    uint8_t interval, positionSpread, pitchSpread, voiceRelease;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 255, 255, 255},      // one shot, grains run off both ends
      {1, 1300, 1500, 2, 3, 200, 255},  // loop, random reversal
      {6, 1300, 1400, 1, 3, 255, 255},  // back and forth, reversal off
      {2, 2500, 3400, 0, 80, 90, 255},  // loop end past the sample, a grain every frame
      {1, 200, 2600, 1, 120, 200, 20},  // the voice envelope runs out mid-way
  };
  for (const Case& k : cases) {
    // Voice hold of 50 (about 650 frames); a release of 255 outlasts the render.
    Columns c = {k.interval, 120, k.positionSpread, 200, 80, 180, k.pitchSpread, 40, 30, 180, 30, 40,
                 30, 40, 200, k.voiceRelease == 255 ? uint8_t{254} : uint8_t{50}, k.voiceRelease};
    Rig whole(dir.path(), header(k.flags, 60, 12, k.loopStart, k.loopEnd), 1, {row(c, {0x41})});
    Rig pieces(dir.path(), header(k.flags, 60, 12, k.loopStart, k.loopEnd), 1, {row(c, {0x41})});
    whole.sampler->tick();
    pieces.sampler->tick();
    const int frames = 30000;
    const std::vector<float> a = whole.render(frames);
    std::vector<float> b;
    for (int done = 0, size = 1; done < frames; size = size % 9 + 1) {
      const int n = std::min(size, frames - done);
      const std::vector<float> part = pieces.render(n);
      b.insert(b.end(), part.begin(), part.end());
      done += n;
    }
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    // A finished voice still starts (and draws) grains up to the end of the buffer it finished
    // in, so only a voice that sounds throughout draws the same whatever the buffer size.
    EXPECT_EQ(whole.sampler->voice(1).finished, k.voiceRelease != 255);
    if (k.voiceRelease == 255) {
      EXPECT_EQ(whole.lcg().seed(), pieces.lcg().seed());
    }
  }
}

// Two channels, random reversal, back and forth loop, every spread in use, a bank sample that
// ends early (reads past it yield 0): eight rows through the engine, hashed. The figures agree
// with a separate model of the sampler written from its description, not from this code.
TEST(GranularSampler, ShortRenderPinnedByHash) {
  TempSystemDir dir("render");
  std::vector<int16_t> wave(4000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>(12000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
  dir.writeBank(wave, 2 * 4000);
  const Columns c = {3, 120, 40, 200, 80, 180, 90, 40, 60, 180, 50, 70, 30, 40, 200, 90, 60};
  Columns keep;
  keep.fill(255);
  std::vector<std::vector<uint8_t>> rows = {row(c, {0x41, 0x35}), row(keep, {0, 0}),     row(keep, {0x48, 0}),
                                            row(keep, {0, 255}),  row(keep, {0x51, 0}), row(keep, {255, 0x3A}),
                                            row(keep, {0, 0}),    row(keep, {0, 255})};
  test::ImageBuilder b;
  b.songRows = 8;
  test::DeviceSpec spec;
  spec.type = 23;
  spec.channels = 2;
  spec.prefix = header(2, 62, 12, 500, 4200);  // loop end past the sample
  spec.rows = rows;
  spec.columns = 19;
  b.route(b.add(spec), 0);
  test::keepImage("granular_render", b.bytes());
  const SongImage image = b.image();
  SongEngine engine;
  EngineOptions options;
  options.systemDir = dir.path();
  options.warnings = false;
  std::string error;
  ASSERT_TRUE(engine.loadSong(image, options, &error)) << error;
  engine.createBuffers();
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the 16-bit output
  std::vector<float> out(2 * static_cast<size_t>(engine.samplesPerRow()));
  std::vector<int16_t> pcm(out.size());
  int nonZero = 0;
  for (int r = 0; r < 8; ++r) {
    engine.advanceRow();
    engine.renderBlock(out.data(), engine.samplesPerRow());
    engine.toInt16(out.data(), pcm.data(), static_cast<int>(pcm.size()));
    for (int16_t v : pcm) {
      nonZero += v != 0;
      for (int k = 0; k < 2; ++k) hash = (hash ^ ((static_cast<uint16_t>(v) >> (8 * k)) & 0xFF)) * 1099511628211ull;
    }
  }
  EXPECT_GT(nonZero, 10000);
  EXPECT_EQ(engine.dsp().lcg.seed(), 103413979u);
  EXPECT_EQ(hash, 348667451153234296ull);
}

}  // namespace
}  // namespace lanterns
