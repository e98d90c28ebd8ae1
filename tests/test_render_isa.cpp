// Every instruction set the processor offers renders the same bytes: the synthesizer's sine, saw,
// square and triangle oscillators, LFOs and filter set-ups, the chorus sweeps and the mod delay all
// take the batch paths, as do the delay and the reverbs; each render here picks one through
// LANTERNS_ISA.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/fast_trig.h"
#include "support/image_builder.h"
#include "support/process.h"

namespace lanterns {
namespace {

using test::DeviceSpec;
using test::ImageBuilder;
using test::oneRowSpec;

const std::string kKbx = std::string(LANTERNS_BUILD_DIR) + "/kbx";
constexpr int kRows = 16;

// Three oscillators of the given waves (sines by default) an octave apart, wide unison, both
// envelopes and the LFO moving the filter.
DeviceSpec sineSynth(int filterType, std::array<uint8_t, 3> waves = {1, 1, 1}) {
  DeviceSpec d;
  d.type = 20;
  d.channels = 2;
  for (int r = 0; r < kRows; ++r) {
    std::vector<uint8_t> row(31, 255);
    if (r == 0) {
      row = {5, 1, 200, 128, 1, 150, 140, 1, 120, 116, 60, static_cast<uint8_t>(filterType), 110, 60,
             2, 20, 160, 3, 30, 5, 30, 100, 3, 40, 170, 90, 190, 0, 80, 0, 0};
      for (int o = 0; o < 3; ++o) row[1 + 3 * o] = waves[o];
    }
    row[29] = r % 2 == 0 ? static_cast<uint8_t>(0x41 + (r + filterType) % 12) : 0;
    row[30] = r % 4 == 1 ? static_cast<uint8_t>(0x51 + (3 * r) % 12) : 0;
    d.rows.push_back(row);
  }
  return d;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renders the image with every instruction set the processor offers and expects the bytes of
// the first, which must be loud enough for the comparison to mean something.
void expectSameBytesOnEveryIsa(const ImageBuilder& b) {
  const std::string dir = test::makeTempDir();
  {
    const std::vector<uint8_t> bytes = b.bytes();
    std::ofstream(dir + "/isa.kbx", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::string reference;
  for (const auto& [isa, name] : {std::pair{Isa::kSse2, "sse2"}, {Isa::kAvx2, "avx2"}, {Isa::kAvx512, "avx512"}}) {
    if (!isaAvailable(isa)) continue;
    const std::string wav = dir + "/" + name + ".wav";
    const test::ProcessResult r = test::runCommand("LANTERNS_ISA=" + std::string(name) + " " + kKbx +
                                                   " render " + dir + "/isa.kbx --threads 1 -o " + wav);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const std::string bytes = slurp(wav);
    ASSERT_GT(bytes.size(), 44u);
    if (reference.empty()) {
      int loud = 0;
      for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        loud += s > 1000 || s < -1000;
      }
      ASSERT_GT(loud, 1000) << "the song must sound for the comparison to mean something";
      reference = bytes;
    } else {
      EXPECT_TRUE(bytes == reference) << name << " renders other bytes than sse2";
    }
  }
}

TEST(RenderIsa, EveryInstructionSetGivesTheSameBytes) {
  ImageBuilder b;
  b.songRows = kRows;
  const int low = b.add(sineSynth(1));
  const int band = b.add(sineSynth(4));
  const int shapes = b.add(sineSynth(6, {2, 3, 5}));  // saw, square, triangle
  const int chorus = b.add(oneRowSpec(24, {150, 200, 90, 120, 60, 90, 170, 5}));
  const int mod = b.add(oneRowSpec(8, {120, 200, 0}));
  const int eq = b.add(oneRowSpec(9, {60, 170, 150, 40, 120, 60, 100, 180, 90}));
  const int filter = b.add(oneRowSpec(4, {1, 140, 70}));
  b.route(low, chorus, 220);
  b.route(band, mod, 220);
  b.route(chorus, eq, 255);
  b.route(mod, filter, 255);
  b.route(shapes, eq, 200);
  b.route(eq, 0, 255);
  b.route(filter, 0, 255);
  expectSameBytesOnEveryIsa(b);
}

// The delay (whose lengths shrink mid-song, leaving positions past the new end), the comb reverb
// and the stereo reverb, each wrapping its lines many times, run on vector units where offered.
TEST(RenderIsa, EchoEffectsGiveTheSameBytes) {
  ImageBuilder b;
  b.songRows = kRows;
  const int synth = b.add(sineSynth(1, {2, 1, 3}));
  DeviceSpec delay;
  delay.type = 5;
  for (int r = 0; r < kRows; ++r) {
    std::vector<uint8_t> row(10, 255);
    if (r == 0) row = {180, 150, 160, 200, 3, 5, 0, 0, 170, 140};
    if (r == 6) row[4] = 1, row[5] = 2;  // shorter lines
    if (r == 11) row[4] = 4;
    delay.rows.push_back(row);
  }
  const int echo = b.add(delay);
  const int comb = b.add(oneRowSpec(16, {120, 200, 150, 90, 0}));
  const int reverb = b.add(oneRowSpec(22, {130, 190, 200, 80, 150}));
  b.route(synth, echo, 230);
  b.route(echo, comb, 200);
  b.route(synth, reverb, 180);
  b.route(comb, 0, 200);
  b.route(reverb, 0, 200);
  b.route(echo, 0, 150);
  expectSameBytesOnEveryIsa(b);
}

}  // namespace
}  // namespace lanterns
