// The song compiler: image -> source -> image round trips, broken sources, the processing order.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/lcg.h"
#include "engine/song_engine.h"
#include "support/image_builder.h"
#include "support/process.h"
#include "tools/song_build_options.h"
#include "tools/song_columns.h"
#include "tools/song_compiler.h"
#include "tools/song_decompiler.h"
#include "tools/song_params_reference.h"
#include "tools/song_source_text.h"

namespace lanterns {
namespace {

using song::compileSong;
using song::CompileOptions;
using song::CompileResult;

// Arbitrary bytes for streams, from a generator of the test's own.
struct Bytes {
  // A fixed starting state, so each test that builds its own Bytes draws the same sequence on
  // every run and any failure repeats exactly.
  uint32_t seed = 12345;
  uint8_t next() {
    // A linear congruential step: the multiply and add wrap modulo 2^32 through unsigned
    // arithmetic, so no overflow handling is needed.
    seed = seed * 1103515245u + 12345u;
    // Returns bits 16 to 23 of the state rather than the lowest byte, because the low bits of a
    // generator of this form repeat on short cycles.
    return static_cast<uint8_t>(seed >> 16);
  }
  // Builds r rows of k bytes. Each byte first draws a percentage roll. Below keepPercent the byte
  // becomes 255, the byte the expected grid columns in these tests show for rows that set nothing.
  // Otherwise a second draw supplies the value. With keepPercent 0 no roll succeeds, though 255
  // can still come from the second draw.
  std::vector<std::vector<uint8_t>> rows(int r, int k, int keepPercent = 0) {
    std::vector<std::vector<uint8_t>> out(r, std::vector<uint8_t>(k));
    for (auto& row : out) {
      for (uint8_t& b : row) b = (next() % 100) < keepPercent ? 255 : next();
    }
    return out;
  }
};

// Builds one stored sample: the slot byte, then the encoded size and the decoded length as 32-bit
// little-endian values, then the standard GSM format bytes, then size arbitrary bytes. The WAV
// test below finds the same layout behind a leading count byte. Callers keep 640 decoded per 65
// stored bytes, so a size of 130 comes with 1280.
std::vector<uint8_t> sampleRecord(int slot, uint32_t size, uint32_t decoded, Bytes& bytes) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(slot)};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(decoded >> (8 * i)));
  const std::vector<uint8_t> format = song::standardGsmFormat();
  r.insert(r.end(), format.begin(), format.end());
  for (uint32_t i = 0; i < size; ++i) r.push_back(bytes.next());
  return r;
}

// Builds a 14-byte granular header: flags, the root key as a raw byte, then offset, loop start and
// loop end as 32-bit little-endian values. The wave-name test below reads them at bytes 2-3, 6-7
// and 10-11. A root of -7 is stored as 0xF9.
std::vector<uint8_t> granularHeader(uint8_t flags, int8_t root, uint32_t offset, uint32_t loopStart, uint32_t loopEnd) {
  std::vector<uint8_t> h = {flags, static_cast<uint8_t>(root)};
  for (uint32_t v : {offset, loopStart, loopEnd}) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return h;
}

// Every device type's framing with arbitrary stream bytes, row ranges and channel bytes.
test::ImageBuilder everyTypeImage(int keepPercent) {
  // A single generator feeds every stream and record in order, so a given keepPercent always
  // yields the same image.
  Bytes bytes;
  test::ImageBuilder b;
  b.songRows = 300;
  // The master values include 255, the top of the byte range, so the round trip has to carry
  // extremes through unchanged.
  b.masterVolume = {255, 200, 17};
  b.masterRowsPerBeat = {4, 255, 8};
  b.masterTempo = {129, 255, 90};
  // Each entry gives the type, channel count, row count, first row and last row. The table
  // includes devices with zero rows, a first row above the last (7, then 3), a last row of 65535,
  // and repeated types, so the round trip is tested on framing at these edges.
  const struct {
    int type, channels, rows, first, last;
  } kinds[] = {
      {1, 1, 70, 0, 65535},   {2, 7, 3, 5, 9},        {4, 0, 130, 1, 1},   {5, 0, 1, 0, 65535},
      {6, 3, 2, 0, 0},        {8, 0, 65, 2, 65535},   {9, 0, 5, 0, 65535}, {16, 0, 1, 0, 65535},
      {18, 3, 9, 12, 300},    {20, 2, 140, 1, 200},   {22, 0, 4, 0, 65535}, {23, 2, 66, 7, 3},
      {24, 9, 6, 0, 65535},   {20, 0, 0, 0, 65535},   {18, 0, 0, 0, 65535}, {23, 10, 1, 0, 65535},
  };
  for (const auto& k : kinds) {
    test::DeviceSpec d;
    d.type = k.type;
    d.channels = k.channels;
    d.firstRow = k.first;
    d.lastRow = k.last;
    d.columns = song::columnCount(k.type, k.channels);
    d.rows = bytes.rows(k.rows, d.columns, keepPercent);
    // A type 18 device with channels gets a count byte of 3 and three sample records. Their slots
    // 7, 0 and 4 are out of order, so that order must survive the round trip.
    if (k.type == 18 && k.channels > 0) {
      d.prefix = {3};
      for (auto rec : {sampleRecord(7, 130, 1280, bytes), sampleRecord(0, 65, 640, bytes), sampleRecord(4, 195, 1920, bytes)}) {
        d.prefix.insert(d.prefix.end(), rec.begin(), rec.end());
      }
    } else if (k.type == 18) {
      // Without channels, the same type still gets a prefix: a count of zero.
      d.prefix = {0};
    } else if (k.type == 23) {
      // The two type 23 devices differ in header. One has flags 0xF9, a negative root and nonzero
      // positions; the other has small flags and zero positions.
      d.prefix = k.channels == 2 ? granularHeader(0xF9, -7, 123456, 10, 5000) : granularHeader(5, 60, 0, 0, 0);
    }
    b.add(d);
  }
  // Devices are numbered from 1 in the order they are added, with 0 as the master, so n is the
  // highest device index used by the routes below.
  const int n = static_cast<int>(b.devices.size());
  // A route with gain 0 must be kept, not dropped.
  b.route(3, 0, 0);
  b.route(1, 3, 17);
  // The same route appears twice, so a duplicate must come back as a second route rather than be
  // merged.
  b.route(10, 2, 255);
  b.route(10, 2, 255);
  b.route(2, 0, 128);
  // Every remaining device feeds the master, with a gain that varies by index: device 4 gets 52
  // and device 16 gets 208.
  for (int i = 4; i <= n; ++i) b.route(i, 0, i * 13 % 256);
  // An order that differs from the sorted one but keeps every route forward.
  b.order = {10, 1, 3};
  // The rest follow from n down to 2, skipping 10 and 3, which are already listed. Each source
  // still comes before what it feeds: 1 before 3, 10 before 2.
  for (int i = n; i >= 2; --i) {
    if (i != 10 && i != 3) b.order.push_back(i);
  }
  return b;
}

std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& bytes, std::string* source) {
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(bytes, &error);
  EXPECT_TRUE(image.has_value()) << error.message;
  // On a parse failure an empty image comes back, which makes the caller's byte comparison fail
  // instead of dereferencing an empty optional.
  if (!image) return {};
  *source = song::decompileSong(*image, "test.kbx");
  CompileResult r = compileSong(*source, "test.toml", CompileOptions{});
  for (const song::Diagnostic& d : r.errors) ADD_FAILURE() << song::formatDiagnostic(d);
  return r.image;
}

TEST(SongRoundTrip, ImagesComeBackByteForByte) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  // The same device table is filled two ways. With keepPercent 0 most cells hold values; with 90
  // most are 255. This covers both dense and sparse grids.
  images.push_back({"every type, arbitrary bytes", everyTypeImage(0).bytes()});
  images.push_back({"every type, mostly kept", everyTypeImage(90).bytes()});
  test::ImageBuilder only;  // the master alone, no master rows, odd signature and tail
  std::vector<uint8_t> bare = only.bytes();
  // These header bytes are overwritten after building, so they must reach the source and come back
  // exactly.
  bare[0] = 'Z';
  bare[3] = 9;
  bare[12] = 77;  // the unused processing order entry
  images.push_back({"master only", bare});
  test::ImageBuilder tight;  // the tempo byte at 255 and a song of no rows
  tight.tempo = 255;
  tight.rowsPerBeat = 1;
  // Zero song rows checks that a song with no rows still round-trips.
  tight.songRows = 0;
  images.push_back({"fast, empty", tight.bytes()});
  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    std::string source;
    const std::vector<uint8_t> again = roundTrip(bytes, &source);
    EXPECT_EQ(again, bytes) << source;
  }
}

// Bytes changed anywhere: whatever still passes the image reader comes back the same.
TEST(SongRoundTrip, MutatedImagesThatStayValidComeBack) {
  // About half the cells are 255, so mutations hit both empty and filled cells.
  const std::vector<uint8_t> base = everyTypeImage(50).bytes();
  Bytes bytes;
  int valid = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<uint8_t> m = base;
    // Makes four single-byte writes per trial. The position joins two draws into 0..65535 and is
    // reduced modulo the image size, so it can land anywhere in the image.
    for (int k = 0; k < 4; ++k) m[(bytes.next() << 8 | bytes.next()) % m.size()] = bytes.next();
    ImageError error;
    // Mutations the reader rejects are skipped; only the images it accepts must round-trip.
    if (!SongImage::parse(m, &error)) continue;
    ++valid;
    std::string source;
    // ASSERT stops at the first mismatch, so one bad image does not repeat its failure across the
    // remaining trials.
    ASSERT_EQ(roundTrip(m, &source), m) << source;
  }
  // More than half of the 120 trials must survive parsing, or the loop would check too little.
  EXPECT_GT(valid, 60);
}

// Damaged sources are refused with messages, never a crash or an image that fails to load.
TEST(SongCompiler, DamagedSourcesAreRefusedCleanly) {
  // If the example cannot be opened, base stays empty and the first find below fails its
  // assertion.
  std::ifstream in(std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/example.toml");
  std::stringstream text;
  text << in.rdbuf();
  std::string base = text.str();
  // Stand-ins for the WAV samples and the wave name, so that the undamaged source compiles here.
  const std::string block = "data = \"" + std::string(87, 'A') + "=\"";  // one silent 65-byte block
  // Each replaced text must exist in the example, and a failing ASSERT names the text that was not
  // found.
  for (auto [from, to] : {std::pair<std::string, std::string>{"wav = \"samples/bell.wav\"", block},
                          {"wav = \"samples/tick.wav\"", block},
                          {"wave = \"choir_aah\"", "offset = 44"}}) {
    const size_t at = base.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    base.replace(at, from.size(), to);
  }
  // The undamaged base must compile, so any refusal in the loop comes from the damage.
  ASSERT_TRUE(compileSong(base, "example.toml", CompileOptions{}).errors.empty());
  int compiled = 0;
  Bytes bytes;
  // Characters that carry meaning in TOML or the grid notation, plus digits and whitespace. sizeof
  // - 1 leaves out the terminating NUL.
  const char kChars[] = "\"[]=.,#;0123456789-@x\n ";
  for (int trial = 0; trial < 150; ++trial) {
    std::string s = base;
    // Odd trials change two characters and even trials change one.
    for (int k = 0; k < 1 + trial % 2; ++k) {
      const size_t at = (bytes.next() << 8 | bytes.next()) % s.size();
      s[at] = kChars[bytes.next() % (sizeof kChars - 1)];
    }
    // Every tenth trial also cuts the text at a random length below its size, possibly down to
    // nothing.
    if (trial % 10 == 0) s.resize((bytes.next() << 8 | bytes.next()) % s.size());
    CompileResult r = compileSong(s, "damaged.toml", CompileOptions{});
    // Either outcome is allowed. A source that compiles must yield an image the reader accepts,
    // and a refused source must yield no image.
    if (r.errors.empty()) {
      ++compiled;
      ImageError error;
      EXPECT_TRUE(SongImage::parse(r.image, &error)) << error.message;
    } else {
      EXPECT_TRUE(r.image.empty());
    }
  }
  // At least 11 of the 150 damaged sources must still compile, so the image check above actually
  // runs.
  EXPECT_GT(compiled, 10);
}

TEST(SongRoundTrip, RepeatedBlocksShareOnePattern) {
  test::ImageBuilder b;
  test::DeviceSpec d;
  d.type = 6;
  d.rows.assign(256, {255, 255, 255});
  // Row 5 is the same in each of the four 64-row blocks, and only row 0 differs. The test expects
  // row 0's value 10 to appear as level = 10. That leaves four identical blocks, which the source
  // writes as one pattern.
  for (int block = 0; block < 4; ++block) d.rows[block * 64 + 5] = {40, 2, 30};
  d.rows[0] = {10, 1, 20};
  b.add(d);
  b.route(1, 0);
  std::string source;
  EXPECT_EQ(roundTrip(b.bytes(), &source), b.bytes());
  // There must be exactly one pattern, so a second name ending in _2 must not appear.
  EXPECT_NE(source.find("[pattern.distortion1_1]"), std::string::npos) << source;
  EXPECT_EQ(source.find("[pattern.distortion1_2]"), std::string::npos) << source;
  EXPECT_NE(source.find("level = 10"), std::string::npos) << source;
  EXPECT_EQ(source.find("checks = false"), std::string::npos) << source;
}

// Sources that must be refused, with the line and the words of the message.
TEST(SongCompiler, BrokenSourcesNameLineAndFix) {
  const std::string head = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n";  // lines 1-4
  struct Case {
    std::string body;  // from line 5
    int line;
    std::string words;
  };
  const Case cases[] = {
      {"[[device]]\nname = \"d\"\ntype = \"Distortion\"\nparams = { level = 10, drive = 20 }\n", 5,
       "divisor is 0, which divides by zero at row 0; set divisor to 1..254"},
      {"[[device]]\nname = \"e\"\ntype = \"StereoDelay\"\nparams = { left_length = 0, right_length = 20 }\n", 8,
       "left_length is 0, a delay of no length"},
      {"[[device]]\nname = \"c\"\ntype = \"Chorus\"\nparams = { voices = 7, base_delay = 60 }\n", 8,
       "voices is 7, above the 6 voices"},
      {"[[device]]\nname = \"c\"\ntype = \"Chorus\"\nparams = { voices = 5, base_delay = 9 }\n", 8,
       "base_delay is 9, too short for 5 voices at row 0; set base_delay to at least 11"},
      {"[[device]]\nname = \"s\"\ntype = \"PolySynth\"\nparams = { unison = 1, filter = \"lowpass\", amp_release = 5, "
       "filter_env_release = 5 }\n[pattern.p]\ndevice = \"s\"\nlanes = \"note0\"\ngrid = \"\"\"\nC-4\n\"\"\"\n"
       "[arrangement]\nplay = [\"0 p\"]\n",
       5, "resonance is 0 with filter lowpass"},
      {"[[device]]\nname = \"s\"\ntype = \"PolySynth\"\nparams = { unison = 0, amp_release = 5, filter_env_release = 5 }\n"
       "[pattern.p]\ndevice = \"s\"\nlanes = \"note0\"\ngrid = \"\"\"\n...\n...\nC-4\n\"\"\"\n[arrangement]\nplay = [\"0 p\"]\n",
       8, "unison is 0 while notes play at row 2"},
      {"[[device]]\nname = \"s\"\ntype = \"PolySynth\"\nparams = { unison = 1, filter_env_release = 5 }\n"
       "[pattern.p]\ndevice = \"s\"\nlanes = \"note0\"\ngrid = \"\"\"\nC-4\n\"\"\"\n[arrangement]\nplay = [\"0 p\"]\n",
       5, "amp_release is 0 while notes play"},
      {"[[device]]\nname = \"f\"\ntype = \"Filter\"\n[pattern.p]\ndevice = \"f\"\nlanes = \"mode cutoff\"\n"
       "grid = \"\"\"\n1 20\n. .\n7 .\n\"\"\"\n[arrangement]\nplay = [\"0 p\"]\n",
       14, "mode is 7, which names no filter output at row 2"},
      {"[[device]]\nname = \"a\"\ntype = \"Clipper\"\n[[device]]\nname = \"b\"\ntype = \"Filter\"\n"
       "[graph]\nroutes = [\"a -> b\", \"b -> a 20\"]\n",
       12, "the routes form a cycle \"a\" -> \"b\" -> \"a\"; remove one of these routes"},
      {"[[device]]\nname = \"a\"\ntype = \"Wobbler\"\n", 7, "type \"Wobbler\" is not a device type (use DrumSynth,"},
      {"[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { cutof = 3 }\n", 8,
       "\"cutof\" is not a parameter of Filter; did you mean \"cutoff\"? (its parameters: mode, cutoff, resonance)"},
      {"[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { cutoff = \"90 kHz\" }\n", 8,
       "\"90 kHz\" is outside what cutoff reaches"},
      {"[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { cutoff = \"3 ms\" }\n", 8,
       "write a byte 0..254 or a number in Hz or kHz"},
      {"[[device]]\nname = \"a\"\ntype = \"PolySynth\"\n[pattern.p]\ndevice = \"a\"\nlanes = \"note0\"\n"
       "grid = \"\"\"\n\nC-4 \n H-4\n\"\"\"\n[arrangement]\nplay = [\"0 p\"]\n",
       14, "\"H-4\" is not a note"},
      {"[[device]]\nname = \"a\"\ntype = \"Filter\"\n[pattern.p]\ndevice = \"a\"\nlanes = \"mode\"\n"
       "grid = \"\"\"\n1\n\"\"\"\n[pattern.q]\ndevice = \"a\"\nlanes = \"mode\"\ngrid = \"\"\"\n2\n\"\"\"\n"
       "[arrangement]\nplay = [\"0 p q\"]\n",
       18, "mode at row 0 is already set to 1 by line 12"},
      {"[arrangement]\nplay = [\"0 nothing\"]\n", 6, "there is no pattern \"nothing\""},
      {"[graph]\nroutes = [\"a -> master\"]\n", 6, "there is no device \"a\""},
      {"[master]\ngrid = \"\"\"\n. 4 129\n. 1 20\n\"\"\"\n", 8, "tempo 20 with 1 rows per beat makes rows longer"},
      {"[[device]]\nname = \"p\"\ntype = \"SamplePlayer\"\n[[device.sample]]\nslot = 0\ndata = \"AAAA\"\n"
       "[[device.sample]]\nslot = 0\ndata = \"AAAA\"\n",
       11, "slot 0 is stored twice"},
      {"[[device]]\nname = \"p\"\ntype = \"SamplePlayer\"\n[[device.sample]]\nslot = 0\nwav = \"kick.wav\"\n", 10,
       "no GSM encoder"},
      {"[[device]]\nname = \"p\"\ntype = \"SamplePlayer\"\n[[device.sample]]\nslot = 1\ndata = \"AAAA\"\n"
       "[pattern.p]\ndevice = \"p\"\nlanes = \"note0 slot0\"\ngrid = \"\"\"\nC-4 2\n\"\"\"\n[arrangement]\nplay = [\"0 p\"]\n",
       15, "slot0 plays slot 2, which holds no sample"},
      {"[[device]]\nname = \"g\"\ntype = \"GranularSampler\"\n", 5, "needs a bank table"},
      {"[[device]]\nname = \"g\"\ntype = \"GranularSampler\"\nbank = { wave = \"Choir\" }\n", 8,
       "give offset = N instead"},
      {"[song]\n", 5, "not valid TOML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CompileResult r = compileSong(head + c.body, "bad.toml", CompileOptions{});
    ASSERT_FALSE(r.errors.empty());
    EXPECT_TRUE(r.image.empty());
    bool found = false;
    std::string all;
    for (const song::Diagnostic& d : r.errors) {
      all += song::formatDiagnostic(d) + "\n";
      // A case passes if any diagnostic has both the expected line and the expected words as a
      // substring. The other diagnostics may be follow-on errors.
      found = found || (d.line == c.line && d.message.find(c.words) != std::string::npos);
    }
    EXPECT_TRUE(found) << all;
    // The first diagnostic must name the file given to compileSong.
    EXPECT_EQ(r.errors.front().file, "bad.toml");
  }
}

// Songs that compile but likely do not sound as meant: a warning with its line, the same image.
TEST(SongCompiler, LikelyMistakesWarnButCompile) {
  const std::string head = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n";  // lines 1-4
  const std::string filter = "[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { mode = 1 }\n";  // lines 5-8
  const std::string pattern = "[pattern.p]\ndevice = \"a\"\nlanes = \"mode\"\ngrid = \"\"\"\n1\n2\n3\n4\n\"\"\"\n";  // 9-17
  const struct {
    std::string body;  // from line 5
    int line;
    std::string words;
  } cases[] = {
      {filter, 0, "no route ends at the master, so the song renders as silence; add a route such as \"a -> master\" under [graph]"},
      {filter + "[[device]]\nname = \"b\"\ntype = \"Clipper\"\n[[device]]\nname = \"c\"\ntype = \"Clipper\"\n"
                "[graph]\nroutes = [\"a -> master\", \"b -> c\"]\n",
       9, "device \"b\" has no path to the master, so it is never heard; none of the devices it feeds reaches the master"},
      {filter + pattern + "[arrangement]\nplay = [\"0 p\", \"20 p\"]\n[graph]\nroutes = [\"a -> master\"]\n", 19,
       "pattern \"p\" placed at row 20 starts after the song's last row 15 (rows = 16): it is never heard"},
      {filter + pattern + "[arrangement]\nplay = [\"0 x3 p\", \"14 p\"]\n[graph]\nroutes = [\"a -> master\"]\n", 4,
       "the song lasts 16 rows, but the arrangement plays up to row 17 (line 19); what lies after row 15 is never heard: "
       "set rows = 18 or more to play it"},
      {"[[device]]\nname = \"s\"\ntype = \"PolySynth\"\nparams = { amp_release = \"60\" }\n[graph]\nroutes = [\"s -> master\"]\n",
       8, "device \"s\": amp_release = \"60\" has no unit, so it is read as byte 60 (600.0 ms); give the unit (such as "
          "\"600.0 ms\") or write the byte without quotes"},
  };
  // In the x3 case, p is placed at rows 0, 4 and 8, then once more at 14, covering rows 14 to 17.
  // With rows = 16 the last row is 15, so the warning sits on the rows line (4) and asks for 18.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CompileResult r = compileSong(head + c.body, "song.toml", CompileOptions{});
    // These warnings must not become errors: each song still compiles to an image.
    ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
    EXPECT_FALSE(r.image.empty());
    std::string all;
    bool found = false;
    for (const song::Diagnostic& d : r.warnings) {
      all += song::formatWarning(d) + "\n";
      found = found || (d.line == c.line && d.message == c.words);
    }
    EXPECT_TRUE(found) << all;
  }
  // The quoted number still stores the byte it always did.
  CompileResult quoted = compileSong(head + cases[4].body, "song.toml", CompileOptions{});
  std::string plainBody = cases[4].body;
  // Replaces four characters: the two quotes and the two digits.
  plainBody.replace(plainBody.find("\"60\""), 4, "60");
  CompileResult plain = compileSong(head + plainBody, "song.toml", CompileOptions{});
  EXPECT_TRUE(plain.warnings.empty());
  EXPECT_EQ(quoted.image, plain.image);
  // A song that routes everything to the master, inside its rows, says nothing.
  CompileResult clean = compileSong(head + filter + pattern + "[arrangement]\nplay = [\"0 x4 p\"]\n[graph]\nroutes = [\"a -> master\"]\n",
                                    "song.toml", CompileOptions{});
  EXPECT_TRUE(clean.errors.empty());
  EXPECT_TRUE(clean.warnings.empty()) << song::formatWarning(clean.warnings.front());
}

// Overlapping placements: one error per placement that names both arrangement lines and lengths.
TEST(SongCompiler, OverlapsNameBothPlacements) {
  const std::string text =
      "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 64\n"
      "[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { mode = 1 }\n"                    // 5-8
      "[pattern.short]\ndevice = \"a\"\nlanes = \"mode\"\ngrid = \"\"\"\n1\n2\n3\n\"\"\"\n"      // 9-16
      "[pattern.full]\ndevice = \"a\"\nlanes = \"mode\"\ngrid = \"\"\"\n4\n4\n4\n4\n\"\"\"\n"   // 17-25
      "[arrangement]\nplay = [\n\"0 x4 short\",\n\"4 x3 full\",\n]\n[graph]\nroutes = [\"a -> master\"]\n";  // 26-30
  CompileResult r = compileSong(text, "song.toml", CompileOptions{});
  // short has 3 rows, placed at 0, 3, 6 and 9; full has 4 rows, placed at 4, 8 and 12. full at 4
  // covers rows 4-7, hitting short at 3 on rows 4-5 and short at 6 on rows 6-7. full at 8 hits
  // short at 6 and short at 9. full at 12 starts past short's last row, 11.
  ASSERT_EQ(r.errors.size(), 2u);  // the placements at rows 4 and 8; the one at 12 fits
  EXPECT_EQ(song::formatDiagnostic(r.errors[0]),
            "song.toml:21: pattern \"full\" on device \"a\": mode at row 4 is already set to 2 by line 14 (pattern \"short\", "
            "3 rows, placed at row 3 by arrangement line 28); this placement of \"full\" (4 rows, at row 4 by arrangement "
            "line 29) overlaps it and 3 more cells; move one of the patterns or remove one value");
}

// Characters beyond ASCII that the TOML reader cannot test for whitespace (found by fuzzing) reach
// it escaped, with the same meaning; in comments they become '?'; elsewhere, and in a literal
// string that does not end, they are refused.
TEST(SongCompiler, CharactersBeyondAsciiKeepTheirMeaning) {
  // readerSafeText rewrites text before the TOML reader sees it and returns an empty result when
  // it refuses; line and why are out-parameters.
  int line = 0;
  std::string why;
  EXPECT_EQ(song::readerSafeText("a = 'x\"\\\u00e9'  # \u00e9\n", &line, &why), "a = \"x\\\"\\\\\\u00E9\"  # ?\n");
  // The same literal string without its closing quote is refused.
  EXPECT_FALSE(song::readerSafeText("a = 'x\u00e9\n", &line, &why));
  // Inside a basic string é is escaped, but U+4E00 passes through unchanged, so only some
  // characters beyond ASCII are rewritten.
  EXPECT_EQ(song::readerSafeText("a = \"\u00e9\u4e00\"\n", &line, &why), "a = \"\\u00E9\u4e00\"\n");
  // A multi-line literal string closed by four quotes, one of which belongs to the content, is all
  // ASCII and passes through unchanged.
  EXPECT_EQ(song::readerSafeText("a = '''x''''\n", &line, &why), "a = '''x''''\n");

  const std::string head = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n";
  // The same name is written three ways: as a basic string, as a literal string, and as a
  // multi-line basic string whose line-ending backslash drops the newline and the spaces after it.
  // Each reads as Glöckchen.
  const std::string names[] = {"[[device]]\nname = \"Gl\u00f6ckchen\"\ntype = \"Filter\"\n",
                               "[[device]]\nname = 'Gl\u00f6ckchen'\ntype = \"Filter\"\n",
                               "[[device]]\nname = \"\"\"Gl\\\n  \u00f6ckchen\"\"\"\ntype = \"Filter\"\n"};
  for (const std::string& body : names) {
    SCOPED_TRACE(body);
    // Names are ASCII: the name reaches that check as it was written.
    CompileResult r = compileSong(head + body, "names.toml", CompileOptions{});
    ASSERT_FALSE(r.errors.empty());
    // The message quotes the decoded name, which shows the escaping was undone before the name
    // check.
    EXPECT_NE(r.errors.front().message.find("device \"Gl\u00f6ckchen\": a name is"), std::string::npos)
        << r.errors.front().message;
  }
  // A quoted key: unknown, and named as written.
  CompileResult r = compileSong(head + "[[device]]\n'na\u00efve' = 1\nname = \"a\"\ntype = \"Filter\"\n", "key.toml",
                                CompileOptions{});
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().message.find("na\u00efve"), std::string::npos) << r.errors.front().message;
  // An unquoted non-ASCII value is refused on its own line, 6, with the character named by its
  // code point.
  r = compileSong(head + "[[device]]\nname = Gl\u00f6ckchen\n", "bare.toml", CompileOptions{});
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors.front().line, 6);
  EXPECT_NE(r.errors.front().message.find("U+00F6 outside a string"), std::string::npos) << r.errors.front().message;
}

// Without checks = false, this Distortion with no divisor is the first refused case above. Here it
// compiles.
TEST(SongCompiler, ChecksOffAcceptsUndefinedValues) {
  const std::string src =
      "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n[[device]]\nname = \"d\"\ntype = \"Distortion\"\n"
      "checks = false\nparams = { level = 10 }\n";
  CompileResult r = compileSong(src, "x.toml", CompileOptions{});
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(r.image.empty());
}

TEST(SongCompiler, WaveNamesTakeTheBankListing) {
  CompileOptions options;
  // The lookup knows only choir. Its numbers reappear below as offset 1000, loop start 100, loop
  // end 4000 and root key 67, with 5000 as the wave's length in samples. Any other name fills the
  // error and returns nothing.
  options.findWave = [](const std::string& name, std::string* error) -> std::optional<song::WaveInfo> {
    if (name == "choir") return song::WaveInfo{1000, 5000, 100, 4000, 67};
    *error = "the bank has no wave \"" + name + "\"";
    return std::nullopt;
  };
  const std::string head = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n[[device]]\nname = \"g\"\ntype = \"GranularSampler\"\n";
  CompileResult r = compileSong(head + "bank = { wave = \"choir\", loop = \"loop\" }\n", "w.toml", options);
  ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(r.image, &error);
  ASSERT_TRUE(img);
  const DeviceChunk c = img->deviceChunk(1);
  EXPECT_EQ(c.payload[0], 1);   // loop mode 1, random reversal on
  EXPECT_EQ(c.payload[1], 67);  // the wave's root key
  // Offset, loop start and loop end are read as 16-bit little-endian values at the positions
  // granularHeader uses.
  EXPECT_EQ(c.payload[2] | c.payload[3] << 8, 1000);
  EXPECT_EQ(c.payload[6] | c.payload[7] << 8, 100);
  EXPECT_EQ(c.payload[10] | c.payload[11] << 8, 4000);
  // A loop end of 6000 lies past the wave's 5000 samples and is the only error.
  r = compileSong(head + "bank = { wave = \"choir\", loop = \"loop\", loop_end = 6000 }\n", "w.toml", options);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("does not lie inside the wave's 5000 samples"), std::string::npos);
  r = compileSong(head + "bank = { wave = \"organ\" }\n", "w.toml", options);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(song::formatDiagnostic(r.errors[0]), "w.toml:8: device \"g\": bank: the bank has no wave \"organ\"");
}

// The grid notation: empty runs, bar lines, comments, lengths, repeats and other devices.
TEST(SongCompiler, GridNotationLaysOutRows) {
  const std::string src =
      "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n"
      "[[device]]\nname = \"a\"\ntype = \"Filter\"\nparams = { mode = \"lowpass\", cutoff = 10, resonance = 9 }\n"
      "[[device]]\nname = \"b\"\ntype = \"Filter\"\n"
      "[pattern.p]\ndevice = \"a\"\nlanes = [\"cutoff\", \"resonance\"]\nlength = 6\n"
      "grid = \"\"\"\n; cutoff resonance\n~2\n20 | 30   ; row 2\n\n..\n40\n\"\"\"\n"
      "[pattern.n]\ndevice = \"s\"\nlanes = \"note0 note1\"\ngrid = \"C-4 off\\nB-3 $4D\"\n"
      "[[device]]\nname = \"s\"\ntype = \"PolySynth\"\nchannels = 2\nchecks = false\n"
      "[arrangement]\nplay = [\"1 x2 p\", \"0 p@b\", \"0 n:+13\", \"2 n:-1\"]\n";
  CompileResult r = compileSong(src, "g.toml", CompileOptions{});
  ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(r.image, &error);
  ASSERT_TRUE(img);
  // Payloads are column-major: column col holds rows consecutive bytes starting at col * rows.
  auto column = [&](int device, int col) {
    const DeviceChunk c = img->deviceChunk(device);
    return std::vector<uint8_t>(c.payload + col * c.rows, c.payload + (col + 1) * c.rows);
  };
  using V = std::vector<uint8_t>;
  // Device 1 has 13 rows, from 0 to the end of p's second placement at 7 + 6. Row 0 holds the
  // params, where lowpass is stored as 1, and the pattern sets nothing in mode.
  EXPECT_EQ(column(1, 0), (V{1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  // p has six rows because of length = 6. ~2 gives two empty rows, then 20, then .. as one empty
  // row, then 40, then one padding row; the comment and blank lines add none. Placed at 1 and 7,
  // the 20s land on rows 3 and 9 and the 40s on rows 5 and 11.
  EXPECT_EQ(column(1, 1), (V{10, 255, 255, 20, 255, 40, 255, 255, 255, 20, 255, 40, 255}));
  // The bar line only separates the lanes, so 30 lands on the same rows as 20.
  EXPECT_EQ(column(1, 2), (V{9, 255, 255, 30, 255, 255, 255, 255, 255, 30, 255, 255, 255}));
  // p is placed on device b at row 0 through @b. b has no params, so its row 0 stays 255.
  EXPECT_EQ(column(2, 1), (V{255, 255, 20, 255, 40, 255}));
  // Device 3 is s, declared after the pattern that uses it. The expected bytes fit octave × 16 +
  // semitone + 1, so C-4 is 0x41 and B-3 is 0x3C. That makes C-4 up 13 equal to C#5, 0x52, and B-3
  // up 13 equal to C-5, 0x51.
  EXPECT_EQ(column(3, 29), (V{0x52, 0x51, 0x3C, 0x3B}));  // C-4 up 13, B-3 up 13, then down 1
  EXPECT_EQ(column(3, 30), (V{255, 0x4D, 255, 0x4D}));    // off and odd note bytes stay
}

TEST(SongCompiler, WavSamplesAreEncodedAtBuildTime) {
  const std::string dir = std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/";
  const std::string head =
      "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n[[device]]\nname = \"p\"\ntype = \"SamplePlayer\"\n"
      "[[device.sample]]\nslot = 3\n";
  // Passing dir + w.toml as the file name lets the relative wav path resolve inside the examples
  // folder.
  const CompileOptions options = song::projectCompileOptions(song::defaultBankPath());
  CompileResult r = compileSong(head + "wav = \"samples/tick.wav\"\n", dir + "w.toml", options);
  ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(r.image, &error);
  ASSERT_TRUE(img) << error.message;
  const DeviceChunk c = img->deviceChunk(1);
  EXPECT_EQ(c.payload[0], 1);  // one stored slot
  EXPECT_EQ(c.payload[1], 3);
  // Only three of the four little-endian size bytes are read.
  const uint32_t size = c.payload[2] | c.payload[3] << 8 | c.payload[4] << 16;
  EXPECT_GT(size, 0u);
  // Encoded data comes in whole 65-byte blocks.
  EXPECT_EQ(size % 65, 0u);
  // The format starts at byte 10, after count (1), slot (1), size (4) and decoded length (4), the
  // layout sampleRecord builds.
  EXPECT_TRUE(std::equal(c.payload + 10, c.payload + 30, song::standardGsmFormat().begin()));
  r = compileSong(head + "wav = \"samples/none.wav\"\n", dir + "w.toml", options);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 10);
  EXPECT_NE(r.errors[0].message.find("none.wav"), std::string::npos) << r.errors[0].message;
}

TEST(SongCompiler, LikeCopiesAnEarlierDevice) {
  const std::string head = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n";
  const std::string a =
      "[[device]]\nname = \"a\"\ntype = \"Chorus\"\nactive = [2, 9]\n"
      "params = { dry = 10, wet = 20, base_delay = 40, voices = 3 }\n"
      "[[device]]\nname = \"b\"\nlike = \"a\"\nparams = { wet = 99 }\n";
  CompileResult r = compileSong(head + a, "l.toml", CompileOptions{});
  ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(r.image, &error);
  ASSERT_TRUE(img);
  // b takes its type from a, Chorus, which is stored as 24.
  EXPECT_EQ(img->type(2), 24);
  EXPECT_EQ(img->chunk(2).firstRow, 3);
  const DeviceChunk c = img->deviceChunk(2);
  // The copied params are dry 10, wet overridden to 99, base_delay 40 and voices 3 as the eighth
  // byte. The four 255s are columns left unset.
  EXPECT_EQ((std::vector<uint8_t>(c.payload, c.payload + 8)), (std::vector<uint8_t>{10, 99, 40, 255, 255, 255, 255, 3}));
  r = compileSong(head + a + "[[device]]\nname = \"c\"\nlike = \"b\"\ntype = \"Filter\"\n", "l.toml", CompileOptions{});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 17);
  EXPECT_NE(r.errors[0].message.find("differs from that of \"b\""), std::string::npos);
}

TEST(SongCompiler, IncludedFilesShareDevicesAndPatterns) {
  const std::string dir = test::makeTempDir();
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; };
  write("common.toml",
        "[[device]]\nname = \"f\"\ntype = \"Filter\"\nparams = { mode = \"lowpass\", cutoff = 10 }\n"
        "[pattern.sweep]\ndevice = \"f\"\nlanes = \"cutoff\"\ngrid = \"20\\n30\"\n"
        "[graph]\nroutes = [\"f -> master\"]\n");
  // The first line is the include. The later compiles drop it with substr and put their own
  // include line in its place.
  const std::string song = "include = \"common.toml\"\n[song]\ntempo = 129\nrows_per_beat = 4\nrows = 8\n";
  // The song's own devices follow the included ones; its arrangement places the shared pattern.
  CompileResult r = compileSong(song + "[[device]]\nname = \"g\"\nlike = \"f\"\n"
                                "[arrangement]\nplay = [\"2 sweep\", \"4 sweep@g\"]\n",
                                dir + "/song.toml", CompileOptions{});
  ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(r.image, &error);
  ASSERT_TRUE(img) << error.message;
  // The three devices are the master, f from the include, and g.
  EXPECT_EQ(img->deviceCount(), 3);
  // Column 1 is cutoff. sweep at row 2 on f writes 20 at row 2; sweep at 4 on g writes 30 at row
  // 5.
  EXPECT_EQ(img->deviceChunk(1).payload[1 * img->chunk(1).rows + 2], 20);
  EXPECT_EQ(img->deviceChunk(2).payload[1 * img->chunk(2).rows + 5], 30);
  // Faults name the file that holds them and its own line.
  write("bad.toml", "[pattern.sweep]\ndevice = \"f\"\nlanes = \"cutoff\"\ngrid = \"20 oops\"\n");
  r = compileSong("include = [\"common.toml\", \"bad.toml\"]\n" + song.substr(song.find('\n') + 1),
                  dir + "/song.toml", CompileOptions{});
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].file, dir + "/bad.toml");
  EXPECT_EQ(r.errors[0].line, 1);
  EXPECT_NE(r.errors[0].message.find("also defined at " + dir + "/common.toml:5"), std::string::npos) << r.errors[0].message;
  // A missing include is reported on the include line, 1, as the only error.
  r = compileSong("include = \"none.toml\"\n" + song.substr(song.find('\n') + 1), dir + "/song.toml", CompileOptions{});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 1);
  EXPECT_NE(r.errors[0].message.find("cannot read"), std::string::npos) << r.errors[0].message;
  test::runCommand("rm -rf " + dir);
}

TEST(SongCompiler, UnitsBecomeTheNearestByte) {
  struct Case {
    int type;
    const char* column;
    const char* text;
    int byte;
  };
  // Worked pairs: amp_attack 1 s gives 100, which fits the 600.0 ms that byte 60 of amp_release
  // means in the warning above. $40 is hexadecimal 64. B-12 is 12 × 16 + 11 + 1 = 0xCC. off is
  // 255.
  const Case cases[] = {
      {20, "cutoff", "2kHz", 77},     {20, "osc1_transpose", "-12st", 116}, {20, "amp_attack", "1 s", 100},
      {20, "osc2_wave", "triangle", 5}, {20, "note0", "C-4", 0x41},        {20, "note0", "Db4", 0x42},
      {20, "note0", "off", 255},      {20, "note0", "B-12", 0xCC},          {4, "cutoff", "$40", 64},
      {5, "left_wet", "-6dB", 128},   {5, "left_length", "100ms", 13},     {16, "dry", "100%", 254},
      {18, "command0", "delay", 237}, {1, "tone_decay_length", "500ms", 128}, {22, "wet", "25%", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    // Takes the columns of a one-channel device, and only the column with the case's name is
    // checked.
    for (const song::Column& col : song::columnsFor(c.type, 1)) {
      if (col.name != c.column) continue;
      std::string error;
      EXPECT_EQ(song::parseValue(col, c.text, &error), std::optional<int>(c.byte)) << error;
    }
  }
}

TEST(SongCompiler, SameSourceSameBytesAndRoutesDecideTheOrder) {
  const std::string src =
      "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 16\n"
      "[[device]]\nname = \"verb\"\ntype = \"StereoReverb\"\n"
      "[[device]]\nname = \"dist\"\ntype = \"Clipper\"\n"
      "[[device]]\nname = \"eq\"\ntype = \"Equalizer\"\n"
      "[[device]]\nname = \"pre\"\ntype = \"Clipper\"\n"
      "[graph]\nroutes = [\"pre -> dist\", \"eq -> verb 100\", \"dist -> verb 50%\", \"verb -> master -6dB\"]\n";
  CompileResult a = compileSong(src, "o.toml", CompileOptions{});
  CompileResult b = compileSong(src, "o.toml", CompileOptions{});
  ASSERT_TRUE(a.errors.empty());
  // Two compiles of the same source give the same bytes.
  EXPECT_EQ(a.image, b.image);
  ImageError error;
  std::optional<SongImage> img = SongImage::parse(a.image, &error);
  ASSERT_TRUE(img);
  // The devices are verb 1, dist 2, eq 3 and pre 4. eq and pre have no inputs, so eq goes first as
  // the lower index. pre comes next, which frees dist, and dist then frees verb.
  const std::vector<int> want = {3, 4, 2, 1};  // lowest ready index first
  for (int k = 0; k < 4; ++k) EXPECT_EQ(img->order(k), want[k]);
  // Routes keep their source order. Route 2 is dist -> verb at 50% and route 3 is verb -> master
  // at -6 dB; both store 128, where the route helper below treats 255 as full gain.
  EXPECT_EQ(img->routes()[2].gain, 128);
  EXPECT_EQ(img->routes()[3].gain, 128);
}

TEST(SongCompiler, ProcessingOrderSortsAndFindsCycles) {
  auto r = [](int s, int d) { return Route{static_cast<uint8_t>(s), static_cast<uint8_t>(d), 255}; };
  std::vector<int> cycle;
  // The devices are 1 to 4 plus master 0. Devices 2, 3 and 4 have no inputs and go first in index
  // order, while 1 waits for 3 and 4. The master never appears in the order.
  EXPECT_EQ(song::processingOrder(5, {r(4, 1), r(3, 1), r(1, 0), r(2, 0)}, &cycle), (std::vector<int>{2, 3, 4, 1}));
  // With only the master there is nothing to order.
  EXPECT_EQ(song::processingOrder(1, {}, &cycle), std::vector<int>{});
  // 2 -> 3 -> 4 -> 2 is a cycle, and 5 and 1 feed into it. The result is empty, and cycle lists
  // only the devices on the loop.
  EXPECT_FALSE(song::processingOrder(6, {r(1, 2), r(2, 3), r(3, 4), r(4, 2), r(5, 1)}, &cycle));
  EXPECT_EQ(cycle, (std::vector<int>{2, 3, 4}));
  // A device routed to itself is a cycle of one.
  EXPECT_FALSE(song::processingOrder(3, {r(2, 2)}, &cycle));
  EXPECT_EQ(cycle, (std::vector<int>{2}));
}

TEST(SongGraph, DotNamesDevicesAndGains) {
  test::ImageBuilder b;
  test::DeviceSpec d;
  d.type = 2;
  d.rows = {{1, 2}};
  b.add(d);
  b.route(1, 0, 51);
  // Names are indexed like devices, with 0 for the master.
  const std::string dot = song::graphDot(b.image(), {"master", "clip"});
  EXPECT_NE(dot.find("d1 [label=\"1: Clipper\\nclip\"]"), std::string::npos) << dot;
  // Gain 51 is shown together with its share of 255, 20%.
  EXPECT_NE(dot.find("d1 -> d0 [label=\"51 (20%)\"]"), std::string::npos) << dot;
}

// The commands from the outside: build, decompile, build again, graph, and a refused source.
TEST(SongCommands, BuildDecompileGraph) {
  // The built command-line tool, run as a separate process.
  const std::string kbx = std::string(LANTERNS_BUILD_DIR) + "/kbx";
  const std::string dir = test::makeTempDir();
  const std::string example = std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/example.toml";
  test::ProcessResult r = test::runCommand(kbx + " build " + example + " -o " + dir + "/a.kbx");
  ASSERT_EQ(r.status, 0) << r.err;
  r = test::runCommand(kbx + " decompile " + dir + "/a.kbx -o " + dir + "/a.toml");
  ASSERT_EQ(r.status, 0) << r.err;
  r = test::runCommand(kbx + " build " + dir + "/a.toml -o " + dir + "/b.kbx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::runCommand("cmp " + dir + "/a.kbx " + dir + "/b.kbx").status, 0);
  r = test::runCommand(kbx + " graph " + dir + "/a.kbx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("d15 -> d0"), std::string::npos) << r.out;
  // The graph command also accepts a source file.
  r = test::runCommand(kbx + " graph " + example);
  EXPECT_NE(r.out.find("15: CombReverb\\nroom"), std::string::npos) << r.out;
  std::ofstream(dir + "/bad.toml") << "[song]\ntempo = 0\nrows = 4\n";
  r = test::runCommand(kbx + " build " + dir + "/bad.toml");
  // A refused source ends with status 2 and names the file, line and fault on stderr.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.toml:2: [song]: tempo must be a whole number 1..255"), std::string::npos) << r.err;
  test::runCommand("rm -rf " + dir);
}

TEST(ExampleSong, CompilesAndRenders) {
  const std::string path = std::string(LANTERNS_SOURCE_DIR) + "/songs/examples/example.toml";
  CompileResult r = song::compileSongFile(path, song::projectCompileOptions(song::defaultBankPath()));
  // A build without the GSM encoder or the sound bank cannot take the WAV samples or wave names.
  bool onlyMissingParts = !r.errors.empty();
  for (const song::Diagnostic& d : r.errors) onlyMissingParts = onlyMissingParts && d.message.find("this build has no") != std::string::npos;
  if (onlyMissingParts) GTEST_SKIP() << song::formatDiagnostic(r.errors.front());
  for (const song::Diagnostic& d : r.errors) ADD_FAILURE() << song::formatDiagnostic(d);
  ASSERT_FALSE(r.image.empty());
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(r.image, &error);
  ASSERT_TRUE(image) << error.message;
  // Every device type appears.
  std::set<int> types;
  // Index 0 is the master, so types are collected from index 1.
  for (int i = 1; i < image->deviceCount(); ++i) types.insert(image->type(i));
  EXPECT_EQ(types.size(), 13u);
  std::string source;
  EXPECT_EQ(roundTrip(r.image, &source), r.image);
  const std::string unsupported = image->unsupportedDevice();
  // Rendering needs each device to be supported by the engine. Otherwise the test stops after the
  // round trip.
  if (!unsupported.empty()) GTEST_SKIP() << "render skipped: " << unsupported;
  SongEngine engine;
  EngineOptions options;
  options.systemDir = std::string(LANTERNS_BUILD_DIR) + "/system";
  options.warnings = false;
  std::string why;
  ASSERT_TRUE(engine.loadSong(*image, options, &why)) << why;
  engine.createBuffers();
  // Holds the longest row in stereo, interleaved as two floats per frame.
  std::vector<float> block(2 * static_cast<size_t>(image->maxSamplesPerRow()));
  double energy = 0;
  float peak = 0;
  // Each row is advanced before it is rendered, and that row's samplesPerRow decides how many
  // frames to take.
  for (uint32_t row = 0; row < image->songRows(); ++row) {
    engine.advanceRow();
    const int frames = engine.samplesPerRow();
    engine.renderBlock(block.data(), frames);
    for (int i = 0; i < 2 * frames; ++i) {
      energy += static_cast<double>(block[i]) * block[i];
      peak = std::max(peak, std::fabs(block[i]));
    }
  }
  // Sound throughout, and headroom below full scale.
  const double rms = std::sqrt(energy / (2.0 * static_cast<double>(image->framesForRows(image->songRows()))));
  EXPECT_GT(rms, 0.05);
  EXPECT_LT(peak, 1.0f);
}

// The parameter reference is the compiler's own table: one row per column of a one-channel device,
// and every example it gives compiles to a byte of that column.
TEST(ParamsReference, EveryExampleCompiles) {
  // Each type's reference rows must match its one-channel columns in number and order, because
  // rows[i] is tested against columns[i].
  for (const song::ParamsType& t : song::paramsTypes()) {
    const std::vector<song::Column> columns = song::columnsFor(t.type, 1);
    const std::vector<song::ParamReference> rows = song::paramsReference(t.type);
    ASSERT_EQ(rows.size(), columns.size()) << t.name;
    ASSERT_EQ(t.parameters, static_cast<int>(columns.size())) << t.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string example = rows[i].example;
      // Quoted examples lose their quotes before parsing, as a quoted value in a source does.
      if (example.front() == '"') example = example.substr(1, example.size() - 2);
      std::string error;
      EXPECT_TRUE(song::parseValue(columns[i], example, &error).has_value())
          << t.name << "." << rows[i].name << " = " << rows[i].example << ": " << error;
    }
  }
  const std::vector<song::ParamReference> poly = song::paramsReference(20);
  // Repeated columns are given by formula: noteN sits at 29+N, which matches note0 at column 29 in
  // the grid test.
  EXPECT_EQ(poly.back().column, "29+N");
  EXPECT_EQ(poly.back().name, "noteN");
  EXPECT_EQ(song::paramsReference(18)[3].column, "5N+3");
}

}  // namespace
}  // namespace lanterns
