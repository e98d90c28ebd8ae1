// The image reader: framing of every chunk type and one table of broken images it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/device_types.h"
#include "engine/song_image.h"
#include "instruments/gsm_codec.h"
#include "support/image_builder.h"
#include "tools/song_columns.h"

namespace lanterns {
namespace {

using test::DeviceSpec;
using test::ImageBuilder;

// A record the sample player can decode: mono GSM 6.10 blocks of 65 bytes (size a multiple).
std::vector<uint8_t> bankRecord(int slot, uint32_t size) {
  // Record layout: a slot byte, the compressed size and the decoded size as little-endian 32-bit
  // values, a format block, then the compressed bytes.
  std::vector<uint8_t> r = {static_cast<uint8_t>(slot)};
  // Integer division keeps whole blocks only: a size of 130 gives 2 blocks and a size of 65 gives
  // 1.
  const uint32_t decoded = size / kGsmBlockBytes * kGsmBlockSamples * 2;
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(decoded >> (8 * i)));
  // The zeroed format block must exist before the next line writes into it. The lengths checked in
  // the first test count 29 header bytes per record, so after the 9 bytes of slot and sizes the
  // block takes 20.
  r.resize(r.size() + kFormatBlockBytes, 0);
  // Offset 9 skips the slot byte and the two 4-byte sizes.
  GsmFormat().write(r.data() + 9);
  // The compressed bytes are filler of value 7; the tests here check only how many there are.
  r.resize(r.size() + size, 7);
  return r;
}

// A master of two rows, a synth of 2 channels, a sample player with two slots, a granular
// sampler of one channel and a clipper, all routed towards the master.
ImageBuilder validBuilder() {
  ImageBuilder b;
  b.songRows = 8;
  // Each pair gives master rows 0 and 1, which is why masterRows() reads 2; the broken cases put 0
  // in one of these rows to provoke an error.
  b.masterVolume = {200, 255};
  b.masterRowsPerBeat = {4, 255};
  b.masterTempo = {129, 255};
  DeviceSpec synth;
  synth.type = 20;
  synth.channels = 2;
  // Three rows of 31 bytes, matching the 7 + 31 * 3 length checked for chunk 1.
  synth.rows = {std::vector<uint8_t>(31, 1), std::vector<uint8_t>(31, 255), std::vector<uint8_t>(31, 0)};
  b.add(synth);
  DeviceSpec sampler;
  sampler.type = 18;
  sampler.channels = 1;
  sampler.prefix = {2};
  // The bank prefix starts with its record count, 2, then slots 3 and 0 with 65 and 130 compressed
  // bytes, so slots need not be in order; the broken-image table edits these bytes by offset.
  for (const auto& rec : {bankRecord(3, 65), bankRecord(0, 130)}) sampler.prefix.insert(sampler.prefix.end(), rec.begin(), rec.end());
  sampler.rows = {std::vector<uint8_t>(5, 0)};
  b.add(sampler);
  DeviceSpec grain;
  grain.type = 23;
  grain.channels = 1;
  grain.prefix = std::vector<uint8_t>(14, 0);
  grain.rows = {std::vector<uint8_t>(18, 0), std::vector<uint8_t>(18, 255)};
  b.add(grain);
  DeviceSpec clip;
  clip.type = 2;
  clip.rows = {{10, 20}};
  b.add(clip);
  // Each route is source, destination, gain. Error messages number routes in the order they are
  // added, so a fifth route added by a case is route 4.
  b.route(1, 4, 255);
  b.route(2, 4, 128);
  b.route(3, 0, 0);
  b.route(4, 0, 255);
  return b;
}

TEST(SongImage, FramesEveryChunkAndReadsTheTables) {
  const ImageBuilder b = validBuilder();
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(b.bytes(), &error);
  // On failure the error's offset and message are printed, showing where parsing stopped.
  ASSERT_TRUE(img) << error.offset << ": " << error.message;
  EXPECT_EQ(img->deviceCount(), 5);
  EXPECT_EQ(img->songRows(), 8u);
  EXPECT_EQ(img->masterRows(), 2);
  EXPECT_EQ(img->masterByte(0, 0), 200);
  // Each device chunk is 7 header bytes plus its prefix and rows; chunk 3 adds its 14-byte prefix
  // to reach 21.
  EXPECT_EQ(img->chunk(1).length, 7u + 31 * 3);
  // The 8 is the chunk header plus the record-count byte; each record is 29 header bytes plus its
  // compressed size, and one row of 5 bytes follows.
  EXPECT_EQ(img->chunk(2).length, 8u + 29 + 65 + 29 + 130 + 5);
  EXPECT_EQ(img->chunk(3).length, 21u + 18 * 2);
  EXPECT_EQ(img->chunk(4).length, 7u + 2);
  EXPECT_EQ(img->routes().size(), 4u);
  // Entry 3 of the processing order names device 4, the clipper, so it runs after the devices
  // routed into it.
  EXPECT_EQ(img->order(3), 4);
  // Both this 5127 and the 132300 in the broken table fit 2646000 / (tempo × rows per beat),
  // floored: 2646000 / (129 × 4) = 5127.9.
  EXPECT_EQ(img->maxSamplesPerRow(), 5127);
  EXPECT_EQ(img->framesForRows(8), 8u * 5127);
}

TEST(SongImage, MasterOnlyAndEmptyStreams) {
  ImageBuilder b;
  b.songRows = 0;
  ImageError error;
  EXPECT_TRUE(SongImage::parse(b.bytes(), &error)) << error.message;
  DeviceSpec empty;
  empty.type = 18;
  empty.channels = 3;
  empty.prefix = {0};
  b.add(empty);
  b.route(1, 0);
  std::optional<SongImage> img = SongImage::parse(b.bytes(), &error);
  ASSERT_TRUE(img) << error.message;
  // The 7 header bytes plus the record-count byte 0; three channels add nothing while there are no
  // rows.
  EXPECT_EQ(img->chunk(1).length, 8u);  // an empty bank and no rows
}

// Each case sets either edit, applied to the builder before bytes() is taken, or patch, applied to
// the serialised bytes. The loop below runs whichever one is set, edit first.
struct Broken {
  const char* name;
  std::function<void(ImageBuilder&)> edit;       // change the source of the image
  std::function<void(std::vector<uint8_t>&)> patch;  // or its bytes
  const char* message;                           // a part of the expected message
};

TEST(SongImage, RefusesBrokenImages) {
  // The header is 11 bytes, with the device count at byte 10 and device 0's type at byte 11. In
  // the bank prefix, byte 1 is the first slot and byte 95 (1 + 29 + 65) is the second record's
  // slot, so writing 3 there repeats slot 3. Setting prefix[3] to 0xFF raises the size's second
  // byte: 65 + 255 × 256 = 65345. Order {4, 1, 2, 3} runs the clipper before the devices that feed
  // it.
  const std::vector<Broken> cases = {
      {"short header", nullptr, [](auto& b) { b.resize(9); }, "the header needs 11 bytes"},
      {"tempo 0", [](auto& b) { b.tempo = 0; }, nullptr, "tempo is 0"},
      {"rows per beat 0", [](auto& b) { b.rowsPerBeat = 0; }, nullptr, "rows per beat is 0"},
      {"no devices", nullptr, [](auto& b) { b[10] = 0; }, "device count is 0"},
      {"master not type 0", nullptr, [](auto& b) { b[11] = 2; }, "device 0 has type 2"},
      {"second master", [](auto& b) { b.devices[3].type = 0; }, nullptr, "device 4 has type 0"},
      {"unknown type", [](auto& b) { b.devices[3].type = 3; }, nullptr, "device 4 has type 3, which is not a device type"},
      {"order repeats", [](auto& b) { b.order = {1, 2, 2, 4}; }, nullptr, "names device 2 twice"},
      {"order names master", [](auto& b) { b.order = {1, 2, 0, 4}; }, nullptr, "entry 2 is device 0"},
      {"order out of range", [](auto& b) { b.order = {1, 2, 9, 4}; }, nullptr, "entry 2 is device 9"},
      {"route before source", [](auto& b) { b.order = {4, 1, 2, 3}; }, nullptr, "route 0 goes from device 1 to device 4"},
      {"route from master", [](auto& b) { b.route(0, 1); }, nullptr, "route 4 has source device 0"},
      {"route to nowhere", [](auto& b) { b.route(1, 5); }, nullptr, "route 4 has destination device 5"},
      {"route to itself", [](auto& b) { b.route(4, 4); }, nullptr, "route 4 goes from device 4 to device 4"},
      {"too many channels", [](auto& b) { b.devices[0].channels = 11; }, nullptr, "device 1 has 11 channels"},
      {"slot index 10", [](auto& b) { b.devices[1].prefix[1] = 10; }, nullptr, "slot index 10"},
      {"duplicate slot", [](auto& b) { b.devices[1].prefix[1 + 29 + 65] = 3; }, nullptr, "repeats slot index 3"},
      {"compressed size 0",
       [](auto& b) {
         // Count 1, slot 0, then eight zero bytes for both sizes; resizing to 30 pads the record
         // to its 29-byte header with a zeroed format block and no data.
         DeviceSpec& s = b.devices[1];
         s.prefix = {1, 0, 0, 0, 0, 0, 0, 0, 0};
         s.prefix.resize(30, 0);
       },
       nullptr, "compressed size of 0"},
      {"bank size past the end", [](auto& b) { b.devices[1].prefix[3] = 0xFF; }, nullptr,
       "sample record 0's compressed data needs 65345 bytes"},
      {"truncated last chunk", nullptr, [](auto& b) { b.pop_back(); }, "device 4's chunk needs 2 bytes"},
      {"trailing bytes", nullptr, [](auto& b) { b.push_back(0); }, "1 more bytes"},
      {"huge row count", nullptr, [](auto& b) { b[b.size() - 2 - 3] = 0xFF; }, "device 4's chunk needs"},
      {"master tempo 0", [](auto& b) { b.masterTempo = {0, 255}; }, nullptr, "master row 0 sets tempo to 0"},
      {"master rows per beat 0", [](auto& b) { b.masterRowsPerBeat = {4, 0}; }, nullptr, "master row 1 sets rows per beat to 0"},
      {"row too long", [](auto& b) { b.masterTempo = {10, 255}; b.masterRowsPerBeat = {2, 255}; }, nullptr,
       "gives 132300 frames per row"},
      {"header row too long", [](auto& b) { b.tempo = 1; b.rowsPerBeat = 29; b.masterTempo = {255, 255}; b.masterRowsPerBeat = {255, 255}; }, nullptr,
       "tempo 1 with 29 rows per beat"},
  };
  // Every case starts from a fresh valid image, so edits never accumulate.
  for (const Broken& c : cases) {
    ImageBuilder b = validBuilder();
    if (c.edit) c.edit(b);
    std::vector<uint8_t> bytes = b.bytes();
    if (c.patch) c.patch(bytes);
    ImageError error;
    EXPECT_FALSE(SongImage::parse(bytes, &error)) << c.name;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.name << ": got \"" << error.message << "\"";
    // The reported offset must stay within the buffer, even for header and truncation failures.
    EXPECT_LE(error.offset, bytes.size()) << c.name;
  }
}

// Every proper prefix, from zero bytes to one short of the whole image, must fail with a non-empty
// message.
TEST(SongImage, EveryTruncationIsRefusedCleanly) {
  const std::vector<uint8_t> bytes = validBuilder().bytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    ImageError error;
    EXPECT_FALSE(SongImage::parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), &error)) << n;
    EXPECT_FALSE(error.message.empty());
  }
}

// The reader, the compiler and kbx info all go by the one type table: each name leads back to
// its type, case aside, and only the instruments count as generators.
TEST(SongImage, TheTypeTableNamesEveryTypeOnce) {
  // Pointer equality checks that the lookup by type returns this very table entry.
  for (const DeviceTypeInfo& t : deviceTypes()) {
    EXPECT_EQ(deviceTypeInfo(t.type), &t);
    EXPECT_EQ(song::typeFromName(t.name), t.type) << t.name;
    EXPECT_STREQ(song::typeName(t.type), t.name);
  }
  // A name with different case maps to the same type.
  EXPECT_EQ(song::typeFromName("polysynth"), kPolySynth);
  EXPECT_EQ(deviceTypeInfo(3), nullptr);
  EXPECT_EQ(song::typeName(3), std::string("?"));
  // Scanning -1 to 299, out-of-range values included, checks that only the four instrument types
  // count as generators.
  for (int type = -1; type < 300; ++type) {
    const bool instrument = type == kDrumSynth || type == kSamplePlayer || type == kPolySynth || type == kGranularSampler;
    EXPECT_EQ(isGeneratorType(type), instrument) << type;
  }
}

}  // namespace
}  // namespace lanterns
