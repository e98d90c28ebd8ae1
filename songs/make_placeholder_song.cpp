// Writes a small stand-in song image: one synthesizer playing a tune straight into the master.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kColumns = 30;  // 29 voice parameters and one note column
constexpr int kRowsPerNote = 4;

// Saw, square and a sine an octave down through a low-pass filter. No noise, a still LFO, and a
// release long enough that no voice ends before its next note: a voice that has ended stops its
// oscillators at the start of a block, so reusing one would depend on where rows are cut.
constexpr uint8_t kVoice[29] = {
    1,                   // unison
    2,   255, 128,       // oscillator 1: saw
    1,   255, 116,       // oscillator 2: sine, an octave down
    3,   100, 128,       // oscillator 3: square
    0,                   // detune
    1,   150, 40,        // low-pass, cutoff, resonance
    1,   20,  140, 3, 60,  // amplitude attack, decay, sustain, hold, release
    0,   30,  80,  0, 30,  // filter envelope
    160,                 // filter envelope amount
    0,   128,            // LFO rate (still) and amount
    0,                   // glide off
    128,                 // stereo spread
};

// Note bytes: octave in the high nibble, semitone 1..12 in the low one.
constexpr uint8_t kEditTune[] = {0x51, 0x54, 0x58, 0x56, 0x54, 0x51, 0x4B, 0x51,
                                 0x58, 0x5B, 0x61, 0x5B, 0x58, 0x56, 0x54, 0x51};
constexpr uint8_t kFullTune[] = {0x51, 0x54, 0x58, 0x56, 0x54, 0x51, 0x4B, 0x51, 0x58, 0x5B, 0x61, 0x5B,
                                 0x58, 0x56, 0x54, 0x51, 0x4B, 0x48, 0x4B, 0x51, 0x54, 0x56, 0x54, 0x51};

void put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "edit") != 0 && std::strcmp(argv[1], "full") != 0)) {
    std::fprintf(stderr, "usage: make_placeholder_song edit|full OUT.kbx\n");
    return 2;
  }
  const bool edit = std::strcmp(argv[1], "edit") == 0;
  const uint8_t* tune = edit ? kEditTune : kFullTune;
  const int notes = edit ? static_cast<int>(sizeof kEditTune) : static_cast<int>(sizeof kFullTune);
  const int rows = notes * kRowsPerNote;

  // Row-major records: the voice in the first row (kept afterwards), a note every fourth row.
  std::vector<std::vector<uint8_t>> records(rows, std::vector<uint8_t>(kColumns, 255));
  for (int c = 0; c < 29; ++c) records[0][c] = kVoice[c];
  for (int r = 0; r < rows; ++r) records[r][29] = r % kRowsPerNote == 0 ? tune[r / kRowsPerNote] : 0;

  std::vector<uint8_t> b = {'K', 'B', 'X', 0, 129, 4};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(rows >> (8 * i)));
  b.push_back(2);          // devices: the master and the synthesizer
  b.push_back(0);          // master
  b.push_back(20);         // synthesizer
  b.push_back(1);          // processing order
  b.push_back(0);
  b.push_back(1);          // one route: synthesizer into the master at full gain
  b.insert(b.end(), {1, 0, 255});
  put16(b, 0);             // no master row data: the header's timing and volume hold
  put16(b, 0);             // first row
  put16(b, 65535);         // last row
  put16(b, static_cast<unsigned>(rows));
  b.push_back(1);          // one channel
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < rows; ++r) b.push_back(records[r][c]);
  }

  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
