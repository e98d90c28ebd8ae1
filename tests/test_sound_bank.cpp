// The project's sound bank: read back by an independent DLS reader, rebuilt to the same bytes,
// and the SoundFont and DLS readers facing broken files.
#include <gtest/gtest.h>
#include <libinstpatch/libinstpatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/system_dir.h"
#include "instruments/sound_bank_file.h"
#include "tools/bank_builder.h"
#include "tools/dls_bank.h"
#include "tools/sf2_file.h"

// The independent reader's library keeps copies of its own property strings (inside its loader
// and its property getter); the sanitizer build ignores leaks allocated through it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libinstpatch-1.0.so\n"; }
// Full stacks for allocations, so that a leak is seen to come from that library (its frames lack
// frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace lanterns::kbx {
namespace {

const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// The reader's format code of signed 16-bit little-endian mono.
const int kPcm16Mono = static_cast<int>(IPATCH_SAMPLE_16BIT) | static_cast<int>(IPATCH_SAMPLE_MONO) |
                       static_cast<int>(IPATCH_SAMPLE_SIGNED) | static_cast<int>(IPATCH_SAMPLE_LENDIAN);

std::string builtBankPath() { return std::string(defaultSystemDir()) + "/drivers/gm.dls"; }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("lanterns-bank-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// What the independent reader sees of one wave.
struct ReadWave {
  int rate = 0;
  int format = 0;
  uint32_t loopStart = 0, loopEnd = 0;
  int rootNote = 0;
  std::vector<int16_t> samples;
};

// Loads a DLS file with libInstPatch; fills `error` when it refuses the file.
std::map<std::string, ReadWave> readWithInstPatch(const std::string& path, size_t* count, std::string* error) {
  ipatch_init();
  std::map<std::string, ReadWave> out;
  GError* err = nullptr;
  IpatchDLSFile* file = ipatch_dls_file_new();
  IpatchFileHandle* handle = ipatch_file_open(IPATCH_FILE(file), path.c_str(), "r", &err);
  if (handle == nullptr) {
    *error = err != nullptr ? err->message : "cannot open";
    return out;
  }
  IpatchDLSReader* reader = ipatch_dls_reader_new(handle);
  IpatchDLS2* dls = ipatch_dls_reader_load(reader, &err);
  if (dls == nullptr) {
    *error = err != nullptr ? err->message : "cannot load";
    return out;
  }
  IpatchList* list = ipatch_dls2_get_samples(dls);
  *count = 0;
  for (GList* p = list->items; p != nullptr; p = p->next) {
    ++*count;
    IpatchDLS2Sample* s = IPATCH_DLS2_SAMPLE(p->data);
    char* name = nullptr;
    g_object_get(s, "name", &name, nullptr);
    ReadWave w;
    w.rate = s->rate;
    w.format = ipatch_sample_get_format(IPATCH_SAMPLE(s));
    if (s->sample_info != nullptr) {
      w.loopStart = s->sample_info->loop_start;
      w.loopEnd = s->sample_info->loop_end;
      w.rootNote = s->sample_info->root_note;
    }
    const guint frames = ipatch_sample_get_size(IPATCH_SAMPLE(s), nullptr);
    w.samples.resize(frames);
    const int want = kPcm16Mono;
    if (!ipatch_sample_read_transform(IPATCH_SAMPLE(s), 0, frames, w.samples.data(), want,
                                      IPATCH_SAMPLE_UNITY_CHANNEL_MAP, &err)) {
      *error = std::string("reading ") + name + ": " + (err != nullptr ? err->message : "?");
    }
    out[name] = std::move(w);
    g_free(name);
  }
  g_object_unref(list);
  g_object_unref(dls);
  g_object_unref(reader);
  g_object_unref(file);
  return out;
}

#ifdef LANTERNS_BANK_BUILT
// The built bank, its listing, what the sampler reads at each listed offset, and what an
// independent DLS reader finds: the same waves, formats, sample data and loops.
TEST(SoundBank, IndependentReaderSeesWhatTheSamplerReads) {
  const std::string path = builtBankPath();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  std::string error;
  const std::optional<std::vector<BankListing>> listing = listDlsBank(readFile(path), &error);
  ASSERT_TRUE(listing) << error;
  ASSERT_EQ(listing->size(), bankChoices().size());

  size_t count = 0;
  const std::map<std::string, ReadWave> read = readWithInstPatch(path, &count, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(count, bankChoices().size());
  for (size_t i = 0; i < listing->size(); ++i) {
    const BankListing& l = (*listing)[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.name, bankChoices()[i].name);
    EXPECT_EQ(l.formatTag, 1);
    EXPECT_EQ(l.channels, 1);
    EXPECT_EQ(l.rate, 44100u);
    EXPECT_EQ(l.bits, 16);
    BankSample sample;
    ASSERT_TRUE(sample.read(path, l.dataOffset));
    ASSERT_EQ(sample.count(), l.sampleCount);
    ASSERT_EQ(sample.stored(), l.sampleCount);
    const auto it = read.find(l.name);
    ASSERT_NE(it, read.end());
    const ReadWave& w = it->second;
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.format, kPcm16Mono);
    EXPECT_EQ(w.rootNote, l.rootKey);
    EXPECT_EQ(w.loopStart, l.loopStart);
    EXPECT_EQ(w.loopEnd, l.loopEnd);
    EXPECT_LT(l.loopStart, l.loopEnd);
    EXPECT_LE(l.loopEnd, l.sampleCount);
    ASSERT_EQ(w.samples.size(), l.sampleCount);
    size_t differing = 0;
    for (uint32_t k = 0; k < l.sampleCount; ++k) differing += w.samples[k] != sample.at(k);
    EXPECT_EQ(differing, 0u);
  }
}

// Building again from the SoundFont gives the very bytes the build placed.
TEST(SoundBank, RebuildGivesTheSameBytes) {
  if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << "no " << kSoundFont;
  std::string error;
  std::optional<Sf2File> sf = Sf2File::open(kSoundFont, &error);
  ASSERT_TRUE(sf) << error;
  std::vector<BankWave> waves;
  ASSERT_TRUE(buildBankWaves(*sf, bankChoices(), &waves, &error)) << error;
  const std::vector<uint8_t> bytes =
      writeDlsBank(waves, "Lanterns sound bank", "Samples from the Fluid (R3) General MIDI SoundFont, MIT license");
  EXPECT_TRUE(bytes == readFile(builtBankPath()));
}
#endif

// A minimal SoundFont: three samples (a mono one at 22050 Hz, a stereo pair at 44100 Hz).
std::vector<uint8_t> tinySoundFont() {
  std::vector<uint8_t> b;
  auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  auto u16 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto open = [&](const char* cid) { id(cid); size_t at = b.size(); u32(0); return at; };
  auto close = [&](size_t at) {
    const uint32_t n = static_cast<uint32_t>(b.size() - at - 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(n >> (8 * i));
  };
  auto shdr = [&](const char* name, uint32_t start, uint32_t end, uint32_t ls, uint32_t le, uint32_t rate, int link,
                  int type) {
    char n[20] = {};
    std::snprintf(n, sizeof n, "%s", name);
    b.insert(b.end(), n, n + 20);
    u32(start), u32(end), u32(ls), u32(le), u32(rate);
    b.push_back(60), b.push_back(0);
    u16(static_cast<uint32_t>(link)), u16(static_cast<uint32_t>(type));
  };
  const size_t riff = open("RIFF");
  id("sfbk");
  const size_t sdta = open("LIST");
  id("sdta");
  const size_t smpl = open("smpl");
  for (int i = 0; i < 300; ++i) u16(static_cast<uint32_t>(i * 100));
  close(smpl);
  close(sdta);
  const size_t pdta = open("LIST");
  id("pdta");
  const size_t sh = open("shdr");
  shdr("mono", 0, 100, 20, 80, 22050, 0, 1);
  shdr("pair L", 100, 200, 110, 190, 44100, 2, 4);
  shdr("pair R", 200, 300, 210, 290, 44100, 1, 2);
  shdr("EOS", 0, 0, 0, 0, 0, 0, 0);
  close(sh);
  const size_t inst = open("inst");
  b.insert(b.end(), 20, 0), u16(0);
  close(inst);
  const size_t ibag = open("ibag");
  u32(0);
  close(ibag);
  const size_t igen = open("igen");
  u32(0);
  close(igen);
  close(pdta);
  close(riff);
  return b;
}

TEST(SoundBank, ConvertsMonoAndTakesTheLeftSideOfAPair) {
  const std::string path = tempPath("tiny.sf2");
  writeFile(path, tinySoundFont());
  std::string error;
  std::optional<Sf2File> sf = Sf2File::open(path, &error);
  ASSERT_TRUE(sf) << error;
  ASSERT_EQ(sf->samples().size(), 3u);

  BankWave w;
  ASSERT_TRUE(convertSample(*sf, sf->find("pair R"), &w, &error)) << error;
  ASSERT_EQ(w.samples.size(), 100u);
  EXPECT_EQ(w.samples[0], 10000);  // point 100 of the smpl chunk: the left side
  EXPECT_EQ(w.loopStart, 10u);
  EXPECT_EQ(w.loopEnd, 90u);

  // 22050 Hz doubles in length, and the loop with it.
  ASSERT_TRUE(convertSample(*sf, sf->find("mono"), &w, &error)) << error;
  EXPECT_NEAR(static_cast<double>(w.samples.size()), 200.0, 2.0);
  EXPECT_EQ(w.loopStart, 40u);
  EXPECT_EQ(w.loopEnd, 160u);
  EXPECT_NEAR(w.samples[100], 5000, 300);  // the ramp's middle

  // The bank round trip: the listing's offset addresses the length and the data of each wave.
  std::vector<BankWave> waves;
  ASSERT_TRUE(buildBankWaves(*sf, {{"a", "mono"}, {"b", "pair L"}}, &waves, &error)) << error;
  const std::vector<uint8_t> bytes = writeDlsBank(waves, "test", "none");
  const std::optional<std::vector<BankListing>> listing = listDlsBank(bytes, &error);
  ASSERT_TRUE(listing) << error;
  ASSERT_EQ(listing->size(), 2u);
  const std::string dls = tempPath("tiny.dls");
  writeFile(dls, bytes);
  for (size_t i = 0; i < 2; ++i) {
    BankSample s;
    ASSERT_TRUE(s.read(dls, (*listing)[i].dataOffset));
    ASSERT_EQ(s.count(), waves[i].samples.size());
    for (uint32_t k = 0; k < s.count(); ++k) ASSERT_EQ(s.at(k), waves[i].samples[k]);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(dls);
}

// Broken SoundFonts and banks are refused with a message, never read out of bounds.
TEST(SoundBank, BrokenFilesAreRefused) {
  const std::vector<uint8_t> good = tinySoundFont();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"empty", {}}, {"not RIFF", std::vector<uint8_t>(64, 'x')}};
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  cases.push_back({"cut in half", cut});
  std::vector<uint8_t> hugeChunk = good;
  hugeChunk[16] = 0xFF, hugeChunk[17] = 0xFF, hugeChunk[18] = 0xFF, hugeChunk[19] = 0x7F;  // sdta size
  cases.push_back({"list size past the end", hugeChunk});
  const std::string path = tempPath("broken.sf2");
  for (const Case& c : cases) {
    writeFile(path, c.bytes);
    std::string error;
    EXPECT_FALSE(Sf2File::open(path, &error)) << c.what;
    EXPECT_NE(error, "") << c.what;
  }
  // Cut at every length: refused, or whatever opens converts or fails cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    writeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    std::string error;
    std::optional<Sf2File> sf = Sf2File::open(path, &error);
    if (!sf) continue;
    for (size_t i = 0; i < sf->samples().size(); ++i) {
      BankWave w;
      if (convertSample(*sf, static_cast<int>(i), &w, &error)) {
        EXPECT_LE(w.loopEnd, w.samples.size());
      }
    }
  }
  // A sample whose points lie past the smpl chunk is refused when it is read.
  std::vector<uint8_t> far = good;
  const std::string mono = "mono";
  const size_t shdrAt = static_cast<size_t>(std::search(far.begin(), far.end(), mono.begin(), mono.end()) - far.begin());
  ASSERT_LT(shdrAt, far.size());
  far[shdrAt + 24] = 0x00, far[shdrAt + 25] = 0x10;  // end = 4096 points
  writeFile(path, far);
  std::string error;
  std::optional<Sf2File> sf = Sf2File::open(path, &error);
  ASSERT_TRUE(sf) << error;
  BankWave w;
  EXPECT_FALSE(convertSample(*sf, 0, &w, &error));
  EXPECT_NE(error.find("smpl"), std::string::npos) << error;
  std::filesystem::remove(path);

  // A bank cut anywhere is refused or listed from what is whole, never read past its end.
  const std::vector<uint8_t> bank = writeDlsBank({BankWave{"x", 60, 0, 0, std::vector<int16_t>(50, 7)}}, "t", "c");
  for (size_t n = 0; n < bank.size(); n += 7) {
    std::vector<uint8_t> part(bank.begin(), bank.begin() + static_cast<long>(n));
    std::optional<std::vector<BankListing>> l = listDlsBank(part, &error);
    if (l) {
      for (const BankListing& x : *l) EXPECT_LE(x.dataOffset + 4 + 2 * uint64_t{x.sampleCount}, n);
    }
  }
}

}  // namespace
}  // namespace lanterns::kbx
