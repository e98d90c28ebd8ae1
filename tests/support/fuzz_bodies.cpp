// Fuzz target bodies shared by the fuzzers and the regression tests.
#include "support/fuzz_bodies.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/song_engine.h"
#include "instruments/sound_bank_file.h"
#include "tools/bank_builder.h"
#include "tools/dls_bank.h"
#include "tools/gsm_wav.h"
#include "tools/sf2_file.h"
#include "tools/song_compiler.h"

namespace lanterns::test {

namespace {

// A small sound bank of fixed bytes, so that granular samplers read sound at any offset.
const std::string& fuzzSystemDir() {
  // Built once per process on the first call; every later call returns the same folder, so every
  // input runs against the same 64 KiB bank file.
  static const std::string dir = [] {
    // The process id in the name keeps parallel fuzzing processes from rewriting each other's
    // bank.
    const std::string root = "/tmp/lanterns-fuzz-bank-" + std::to_string(getpid());
    std::filesystem::create_directories(root + "/drivers");
    if (std::FILE* f = std::fopen((root + "/drivers/gm.dls").c_str(), "wb")) {
      uint32_t x = 12345;
      // Each byte is the top eight bits of the state after one step of the recurrence, so the
      // 65536 bytes vary but are the same on every run.
      for (int i = 0; i < 65536; ++i) {
        x = x * 1103515245u + 12345u;
        std::fputc(static_cast<int>(x >> 24), f);
      }
      std::fclose(f);
    }
    return root;
  }();
  return dir;
}

// The readers take a path: the input goes into one memory file per process, rewritten each time.
std::string asFile(const uint8_t* data, size_t size) {
  // Created once for the process; if creation fails, fd stays negative and every call aborts.
  // Truncating to zero first drops the previous input, so a short input never keeps the tail of a
  // longer one.
  static const int fd = memfd_create("lanterns-fuzz-input", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  // pwrite may write fewer bytes than asked, so the loop resumes at the count written; a zero or
  // failed write aborts rather than handing the reader a partial file.
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  // The path reaches the memory file through the process's descriptor table, so readers open it
  // like any file; it is the same path on every call.
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void fuzzImageOnce(const uint8_t* data, size_t size) {
  std::optional<SongImage> image = SongImage::parse(std::vector<uint8_t>(data, data + size), nullptr);
  // Images that name a device the engine does not support are skipped before loading.
  if (!image || !image->unsupportedDevice().empty()) return;
  SongEngine engine;
  EngineOptions options;
  // Devices that read sound bank files find the generated bank here.
  options.systemDir = fuzzSystemDir();
  options.warnings = false;
  std::string error;
  if (!engine.loadSong(*image, options, &error)) return;
  engine.createBuffers();
  std::vector<float> block(2 * 256);
  std::vector<int16_t> samples(block.size());
  // Rows cut into blocks of up to 256 frames; a row's blocks never span two rows.
  int frames = 0;
  // Stops after 8 rows or 4096 frames, whichever comes first: with 5000 frames per row, row 0
  // gives sixteen 256-frame blocks, reaches 4096 and ends both loops.
  for (int row = 0; row < 8 && frames < 4096; ++row) {
    engine.advanceRow();
    int left = engine.samplesPerRow();
    while (left > 0 && frames < 4096) {
      const int n = std::min(left, 256);
      engine.renderBlock(block.data(), n);
      // The conversion counts values, not frames: n stereo frames are 2 * n interleaved values.
      engine.toInt16(block.data(), samples.data(), 2 * n);
      left -= n;
      frames += n;
    }
  }
}

void fuzzSf2Once(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<kbx::Sf2File> sf = kbx::Sf2File::open(asFile(data, size), &error);
  if (!sf) return;
  // At most the first 16 sample headers are converted.
  const size_t n = std::min<size_t>(sf->samples().size(), 16);
  for (size_t i = 0; i < n; ++i) {
    kbx::BankWave wave;
    // Only a conversion that succeeds has its loop checked; a refused sample moves on to the next.
    if (kbx::convertSample(*sf, static_cast<int>(i), &wave, &error) &&
        (wave.loopStart > wave.loopEnd || wave.loopEnd > wave.samples.size())) {
      std::abort();  // a converted loop must lie inside its wave
    }
  }
}

void fuzzSoundBankOnce(const uint8_t* data, size_t size) {
  if (size < 4) return;
  // Little-endian: leading bytes 01 02 00 00 give offset 0x201 = 513.
  const uint32_t offset = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                          (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  BankSample sample;
  if (!sample.read(asFile(data + 4, size - 4), offset)) std::abort();  // a regular file always opens
  // The sample may keep no more bytes than the input holds, nor more than the count it claims.
  if (sample.stored() > size || sample.stored() > sample.count()) std::abort();
  int64_t sum = 0;
  // Reads around what was kept and at the far end of what the file claims: all bounded.
  for (int64_t i = -2; i < static_cast<int64_t>(sample.stored()) + 2; ++i) sum += sample.at(i);
  // count() - 1 and count() are the last claimed index and one past it; widening to int64_t first
  // makes count() - 1 equal -1, not a wrapped value, when count is 0.
  sum += sample.at(int64_t{sample.count()} - 1) + sample.at(int64_t{sample.count()});
  (void)sum;
}

void fuzzDlsListingOnce(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<std::vector<kbx::BankListing>> listing = kbx::listDlsBank(std::vector<uint8_t>(data, data + size), &error);
  if (listing) {
    for (const kbx::BankListing& l : *listing) {
      // Each entry needs four bytes plus two per sample past its offset inside the input: offset
      // 100 with 10 samples needs a size of at least 124. The 64-bit sums cannot wrap for any
      // 32-bit field.
      if (uint64_t{l.dataOffset} + 4 + 2 * uint64_t{l.sampleCount} > size) std::abort();  // data lies in the file
    }
  }
}

void fuzzGsmWavOnce(const uint8_t* data, size_t size) {
  std::string error;
  (void)encodeWavFile(asFile(data, size), &error);
}

void fuzzSongOnce(const uint8_t* data, size_t size) {
  // Built once and shared by every input; the two callbacks stand in for file access, so compiling
  // needs no WAV or bank files on disk.
  static const song::CompileOptions options = [] {
    song::CompileOptions o;
    o.encodeWav = [](const std::string&, song::EncodedSample* out, std::string*) {
      // One tone built once: 2000 samples rising by 400 from -10000 to 9600, repeating every 50
      // samples.
      static const GsmSlot slot = [] {
        std::vector<int16_t> tone(2000);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 50) * 400 - 10000);
        return makeGsmSlot(tone.data(), tone.size());
      }();
      // The format block is zero-filled to its fixed size before the slot's format is written into
      // it.
      out->format.assign(kFormatBlockBytes, 0);
      slot.format.write(out->format.data());
      out->data = slot.blocks;
      out->decodedSize = slot.decodedSize;
      return true;
    };
    o.findWave = [](const std::string&, std::string*) -> std::optional<song::WaveInfo> {
      // Every lookup gets the same fixed info, whatever name it asks for.
      return song::WaveInfo{1000, 20000, 100, 19000, 60};
    };
    return o;
  }();
  const song::CompileResult result =
      song::compileSong(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml", options);
  // Sources the compiler refuses give no image and end the run quietly.
  if (result.image.empty()) return;
  ImageError error;
  // An image the compiler wrote but the reader refuses aborts with the byte offset and message, so
  // the two disagreeing shows up as a crash.
  if (!SongImage::parse(result.image, &error)) {
    std::fprintf(stderr, "the compiled image is refused at byte %zu: %s\n", error.offset,
                 error.message.c_str());
    std::abort();
  }
  // Accepted images then go through the same load and render as the image target.
  fuzzImageOnce(result.image.data(), result.image.size());
}

// An unknown name gives nullptr, which callers must check before calling.
FuzzBody fuzzBody(const std::string& kind) {
  if (kind == "song") return fuzzSongOnce;
  if (kind == "image") return fuzzImageOnce;
  if (kind == "sf2") return fuzzSf2Once;
  if (kind == "sound_bank") return fuzzSoundBankOnce;
  if (kind == "dls_listing") return fuzzDlsListingOnce;
  if (kind == "gsm_wav") return fuzzGsmWavOnce;
  return nullptr;
}

}  // namespace lanterns::test
