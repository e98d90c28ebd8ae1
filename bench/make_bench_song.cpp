// Writes a song-like image for speed measurements: 77 devices in the stored songs' mix and routing.
//
// One drum synth, two sample players, four granular samplers and eighteen synthesizers, each
// through one to three effects (clippers, filters, equalisers, choruses, delays, reverbs, the
// modulated delay) into a distortion (half of them through a second distortion first), then the
// comb reverb, then device 0. Busy note patterns keep several voices per synthesizer sounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "instruments/gsm_codec.h"

namespace {

using namespace lanterns;
using Bytes = std::vector<uint8_t>;
using Record = std::vector<uint8_t>;

// Cell value for a column left unchanged on a row: effectRows, polySynth and granular fill every
// row after the first with it, except the columns they set.
constexpr uint8_t kKeep = 255;

// One device as it is written: its type byte, its channel count, the number of columns per row,
// bytes written before its stream, and one record of `columns` bytes per row.
struct Spec {
  int type = 0;
  int channels = 0;
  int columns = 0;
  Bytes prefix;
  std::vector<Record> rows;
};

// A small fixed generator, so that the image is the same on every run.
uint32_t state = 12345;
// Linear congruential step on the shared state, returning (state >> 16) % n in 0..n-1; every call
// advances the one sequence, so the order in which main builds devices decides every random value,
// and reordering the calls changes the whole image.
int rnd(int n) {
  state = state * 1103515245u + 12345u;
  return static_cast<int>((state >> 16) % static_cast<uint32_t>(n));
}

// Both writers store little-endian: put16(b, 400) appends 0x90, 0x01.
void put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Note byte: octave in the high nibble, semitone 1..12 in the low nibble.
uint8_t note(int octave, int semitone) { return static_cast<uint8_t>(16 * octave + semitone); }

// Rows of an effect: its settings on row 0, kept after that, with one column moved now and then.
std::vector<Record> effectRows(const Record& first, int rows, int moving) {
  std::vector<Record> out(rows, Record(first.size(), kKeep));
  out[0] = first;
  for (int r = 16; r < rows; r += 16) {
    // From row 16 on, every 16th row moves column `moving` by rnd(41) - 20, a step in -20..20,
    // floored at 1; for example, a first value of 80 with rnd giving 5 writes 65. A `moving` of -1
    // leaves every later row as kKeep.
    if (moving >= 0) out[r][moving] = static_cast<uint8_t>(std::max(1, first[moving] + rnd(41) - 20));
  }
  return out;
}

Spec polySynth(int rows, int flavour) {
  Spec s;
  s.type = 20;
  // Two or three channels by flavour parity; each channel adds one note column after the 29 fixed
  // ones.
  s.channels = 2 + flavour % 2;
  s.columns = 29 + s.channels;
  const uint8_t waves[3] = {static_cast<uint8_t>(1 + flavour % 3), static_cast<uint8_t>(1 + (flavour + 1) % 5),
                            static_cast<uint8_t>(1 + (flavour + 2) % 3)};
  Record p = {static_cast<uint8_t>(1 + flavour % 3),  // unison
              waves[0], 200, 128, waves[1], 150, 140, waves[2], 120, 116,
              static_cast<uint8_t>(60 + 7 * flavour),  // detune
              static_cast<uint8_t>(1 + flavour % 6),   // filter type
              static_cast<uint8_t>(90 + 5 * flavour), 40,
              2, 20, 160, 3, 30,                        // amp A D S H R
              5, 30, 100, 3, 40,                        // filter A D S H R
              static_cast<uint8_t>(150 + flavour), static_cast<uint8_t>(40 + 9 * flavour),
              static_cast<uint8_t>(140 + 3 * flavour),
              static_cast<uint8_t>(flavour % 4 == 3 ? 20 : 0), static_cast<uint8_t>(60 + 10 * flavour)};
  for (int c = 0; c < s.channels; ++c) p.push_back(0);
  // Notes land every `step` rows (1 to 4), in a base octave of 2..5, one octave higher on odd
  // channels.
  const int step = 1 + flavour % 4;
  const int octave = 2 + flavour % 4;
  for (int r = 0; r < rows; ++r) {
    Record rec(s.columns, kKeep);
    if (r == 0) rec = p;
    // Rows 8, 40, 72 and so on rewrite column 12 with a value in 60..209.
    if (r % 32 == 8) rec[12] = static_cast<uint8_t>(60 + rnd(150));  // cutoff moves
    for (int c = 0; c < s.channels; ++c) {
      uint8_t n = 0;
      if (r % step == 0) n = note(octave + c % 2, 1 + rnd(12));
      // Rows with r % 64 == 60 write 255 into every note column, overriding a note on a step row;
      // other rows off the step write 0.
      if (r % 64 == 60) n = 255;
      rec[29 + c] = n;
    }
    s.rows.push_back(rec);
  }
  return s;
}

Spec drumSynth(int rows) {
  Spec s;
  s.type = 1;
  s.channels = 1;
  s.columns = 17;
  for (int r = 0; r < rows; ++r) {
    Record rec(17, kKeep);
    if (r == 0) rec = {200, 40, 30, 100, 60, 128, 90, 128, 20, 80, 40, 128, 30, 128, 0, 0, 0};
    // The last three columns are written on every row: 230 on every fourth row from row 0, 200 on
    // rows 4 mod 8, 120 on odd rows, and 0 otherwise.
    rec[14] = r % 4 == 0 ? 230 : 0;
    rec[15] = r % 8 == 4 ? 200 : 0;
    rec[16] = r % 2 == 1 ? 120 : 0;
    s.rows.push_back(rec);
  }
  return s;
}

// Two recorded sounds: a falling tone and a noise burst.
Bytes sampleBank() {
  // The leading byte is the slot count, followed by one record per slot.
  Bytes bank = {2};
  for (int slot = 0; slot < 2; ++slot) {
    // Each slot holds 40 GSM blocks of samples.
    std::vector<int16_t> pcm(kGsmBlockSamples * 40);
    uint32_t noise = 99;
    for (size_t i = 0; i < pcm.size(); ++i) {
      const double env = 1.0 - static_cast<double>(i) / pcm.size();
      noise = noise * 1664525u + 1013904223u;
      // Slot 0 is a sine whose phase step shrinks from 0.05 to 0.01 per sample, so its pitch
      // falls; slot 1 is noise in [-1, 1) from its own generator, restarted at 99 for each slot.
      const double v = slot == 0 ? std::sin(i * (0.05 - 0.04 * i / pcm.size())) : ((noise >> 16) / 32768.0 - 1.0);
      // With the linear fade from 1 toward 0, the magnitude stays below 20000, well within int16.
      pcm[i] = static_cast<int16_t>(20000.0 * env * v);
    }
    const Bytes rec = slotRecordBytes(slot, makeGsmSlot(pcm.data(), pcm.size()));
    bank.insert(bank.end(), rec.begin(), rec.end());
  }
  return bank;
}

Spec samplePlayer(int rows, int flavour) {
  Spec s;
  s.type = 18;
  s.channels = 2;
  s.columns = 10;
  s.prefix = sampleBank();
  for (int r = 0; r < rows; ++r) {
    // Unlike the other generators, these rows start zero-filled rather than kKeep.
    Record rec(10, 0);
    for (int c = 0; c < 2; ++c) {
      // Channel c plays on every third row, shifted by c and flavour so the two channels fall on
      // different rows; the second cell picks slot 0 or 1 from c + flavour.
      if ((r + c + flavour) % 3 == 0) {
        rec[5 * c] = note(4, 1 + rnd(12));
        rec[5 * c + 1] = static_cast<uint8_t>((c + flavour) % 2);
        rec[5 * c + 2] = 128;
        rec[5 * c + 3] = 255;
        rec[5 * c + 4] = 255;
      }
    }
    s.rows.push_back(rec);
  }
  return s;
}

Spec granular(int rows, int flavour, uint32_t offset) {
  Spec s;
  s.type = 23;
  s.channels = 1 + flavour % 2;
  s.columns = 17 + s.channels;
  // Same 14-byte header shape as the granular benchmark's: a mode byte (0 or 1 here by flavour
  // parity), 60, then three little-endian words, the first being this sampler's offset into the
  // bank and the other two 0.
  s.prefix = {static_cast<uint8_t>(flavour % 2 == 0 ? 0 : 1), 60};
  put32(s.prefix, offset);
  put32(s.prefix, 0);
  put32(s.prefix, 0);
  Record p = {static_cast<uint8_t>(2 + 3 * flavour), 128, 60, 220, 40, 128, 20, 20, 30, 200, 40, 40,
              10, 20, 220, 250, 60};
  for (int c = 0; c < s.channels; ++c) p.push_back(0);
  for (int r = 0; r < rows; ++r) {
    Record rec(s.columns, kKeep);
    if (r == 0) rec = p;
    // rnd(256) % 255 folds 255 to 0, so this column gets 0..254 and never kKeep; row 0 is
    // overwritten as well.
    if (r % 16 == 0) rec[1] = static_cast<uint8_t>(rnd(256) % 255);
    // Channel c takes a note on rows where r % 8 == 4c (channel 0 on rows 0, 8, 16 ..., channel 1
    // on rows 4, 12 ...) and 0 elsewhere.
    for (int c = 0; c < s.channels; ++c) rec[17 + c] = r % 8 == c * 4 ? note(3 + c, 1 + rnd(12)) : 0;
    s.rows.push_back(rec);
  }
  return s;
}

// Picks the parameter row by type code, shifts some parameters with flavour and names the column
// effectRows varies; a type code without a case aborts the program.
Spec effect(int type, int rows, int flavour) {
  Spec s;
  s.type = type;
  const int f = flavour;
  Record p;
  int moving = -1;
  switch (type) {
    case 2: p = {static_cast<uint8_t>(120 + f * 5), 200}; moving = 0; break;
    case 4: p = {static_cast<uint8_t>(1 + f % 4), static_cast<uint8_t>(80 + 10 * f), 60}; moving = 1; break;
    case 5: p = {220, 220, 70, 80, static_cast<uint8_t>(20 + 6 * f), static_cast<uint8_t>(30 + 5 * f), 0, 0, 90, 100}; break;
    case 6: p = {180, static_cast<uint8_t>(5 + f), 13}; break;
    case 8: p = {30, 40, 1}; break;
    case 9: p = {static_cast<uint8_t>(100 + f * 8), static_cast<uint8_t>(140 - f * 5), 150, 40, 120, 60, 100, 180, 90};
            moving = 4; break;
    case 16: p = {220, 40, 100, 120, 0}; break;
    case 22: p = {220, static_cast<uint8_t>(90 + f * 10), 190, 80, 128}; break;
    case 24: p = {200, 150, static_cast<uint8_t>(60 + 10 * f), 80, 50, static_cast<uint8_t>(20 + 8 * f), 128,
                  static_cast<uint8_t>(2 + f % 5)}; break;
    default: std::abort();
  }
  s.columns = static_cast<int>(p.size());
  s.rows = effectRows(p, rows, moving);
  return s;
}

// Offsets of the first `count` wave data chunks of the bank: where a u32 length and samples begin.
std::vector<uint32_t> bankOffsets(const std::string& path, int count) {
  std::ifstream in(path, std::ios::binary);
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> out;
  // Scans byte by byte for the four characters "data" while bytes i..i+7 exist, and reads the
  // little-endian length after them; only chunks longer than 20000 bytes that fit inside the file
  // count, and the stored offset is that of the length field, so "data" at byte 40 gives 44.
  for (size_t i = 0; i + 8 < b.size() && static_cast<int>(out.size()) < count; ++i) {
    if (std::memcmp(&b[i], "data", 4) == 0) {
      const uint32_t len = b[i + 4] | b[i + 5] << 8 | b[i + 6] << 16 | static_cast<uint32_t>(b[i + 7]) << 24;
      if (len > 20000 && i + 8 + len <= b.size()) out.push_back(static_cast<uint32_t>(i + 4));
    }
  }
  while (static_cast<int>(out.size()) < count) out.push_back(out.empty() ? 12 : out.back());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_bench_song OUT.kbx BANK.dls [ROWS]\n");
    return 2;
  }
  const int rows = argc > 3 ? std::atoi(argv[3]) : 400;
  const std::vector<uint32_t> offsets = bankOffsets(argv[2], 4);

  // devices[i] is device i + 1, and number 0 is the target of the comb reverb's final route; add
  // returns the new device's number.
  std::vector<Spec> devices;  // device i + 1
  std::vector<int> generators;
  auto add = [&](Spec s) {
    devices.push_back(std::move(s));
    return static_cast<int>(devices.size());
  };
  // The generators get numbers 1..25: drum synth 1, sample players 2 and 3, granular samplers 4 to
  // 7, synthesizers 8 to 25.
  generators.push_back(add(drumSynth(rows)));
  for (int i = 0; i < 2; ++i) generators.push_back(add(samplePlayer(rows, i)));
  for (int i = 0; i < 4; ++i) generators.push_back(add(granular(rows, i, offsets[i])));
  for (int i = 0; i < 18; ++i) generators.push_back(add(polySynth(rows, i)));

  // The effects of the chains, dealt round the 25 generators: depth d of chain c.
  const int kinds[][2] = {{2, 8}, {4, 8}, {9, 7}, {24, 8}, {8, 1}, {5, 11}, {22, 5}};
  std::vector<std::vector<int>> chains(generators.size());
  int dealt = 0;
  for (const auto& kind : kinds) {
    // Each kind is {type, count}; the dealt-th effect joins chain dealt % 25 and gets its index k
    // within its kind as flavour, so the first clipper opens chain 0 and effect 25 becomes chain
    // 0's second; 48 effects in all.
    for (int k = 0; k < kind[1]; ++k, ++dealt) chains[dealt % chains.size()].push_back(add(effect(kind[0], rows, k)));
  }
  // The shared tail comes after the 48 chain effects, as devices 74, 75 and 76.
  const int distB = add(effect(6, rows, 1));
  const int distA = add(effect(6, rows, 0));
  const int comb = add(effect(16, rows, 0));

  struct Route { int from, to, gain; };
  std::vector<Route> routes;
  std::vector<int> order = generators;
  // The order lists the generators, then all first effects, then all second and all third, then
  // the tail, so each device comes after every device routed into it, including the extra send
  // from generators[10].
  for (size_t depth = 0; depth < 3; ++depth) {
    for (const auto& chain : chains) {
      if (depth < chain.size()) order.push_back(chain[depth]);
    }
  }
  order.push_back(distB);
  order.push_back(distA);
  order.push_back(comb);
  for (size_t c = 0; c < chains.size(); ++c) {
    int from = generators[c];
    for (int e : chains[c]) {
      routes.push_back({from, e, 200});
      from = e;
    }
    // Even chains end in distB and odd ones in distA; distB then feeds distA.
    routes.push_back({from, c % 2 == 0 ? distB : distA, 160});
  }
  routes.push_back({generators[10], chains[3].back(), 90});  // a send into another chain
  routes.push_back({distB, distA, 255});
  routes.push_back({distA, comb, 255});
  routes.push_back({comb, 0, 255});

  // 76 devices plus device 0 give n = 77; with 73 chain routes and 4 more, both counts fit the
  // single bytes they are written as.
  const int n = static_cast<int>(devices.size()) + 1;
  Bytes b = {'K', 'B', 'X', 0, 129, 4};
  put32(b, static_cast<uint32_t>(rows));
  b.push_back(static_cast<uint8_t>(n));
  b.push_back(0);
  for (const Spec& d : devices) b.push_back(static_cast<uint8_t>(d.type));
  for (int d : order) b.push_back(static_cast<uint8_t>(d));
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(routes.size()));
  // Three bytes per route: source, destination and gain.
  for (const Route& r : routes) {
    b.push_back(static_cast<uint8_t>(r.from));
    b.push_back(static_cast<uint8_t>(r.to));
    b.push_back(static_cast<uint8_t>(r.gain));
  }
  put16(b, 1);
  b.push_back(40);  // master volume: loud enough to hear, rarely clipped
  b.push_back(4);
  b.push_back(129);
  for (const Spec& d : devices) {
    // The per-device header follows the layout that bench_player's image comments as first row,
    // last row and stream row count, followed by the channel byte; here it covers rows 0..rows-1
    // with one stream row per song row.
    put16(b, 0);
    put16(b, rows - 1);
    put16(b, rows);
    b.push_back(static_cast<uint8_t>(d.channels));
    b.insert(b.end(), d.prefix.begin(), d.prefix.end());
    // The stream is written column-major, every row of column 0 and then column 1 onward, so with
    // 400 rows cell (row i, column j) sits at j * 400 + i after the prefix.
    for (int j = 0; j < d.columns; ++j) {
      for (int i = 0; i < rows; ++i) b.push_back(d.rows[i][j]);
    }
  }
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
  std::printf("%s: %d devices, %zu routes, %d rows\n", argv[1], n, routes.size(), rows);
  return 0;
}
