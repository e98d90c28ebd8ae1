// Writes the DLS Level 1 bank chunk by chunk, and reads back its wave pool with checked bounds.
#include "tools/dls_bank.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lanterns::kbx {

namespace {

// Builds little-endian RIFF bytes. Chunks are opened and closed in nesting order, and each open
// returns the offset of the size field that close fills in.
class Riff {
 public:
  std::vector<uint8_t> bytes;

  void u16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void id(const char* fourcc) { bytes.insert(bytes.end(), fourcc, fourcc + 4); }
  // Opens a chunk (or a LIST / RIFF of `type`) and returns where its size goes.
  size_t open(const char* fourcc, const char* type = nullptr) {
    id(fourcc);
    const size_t at = bytes.size();
    u32(0);
    if (type != nullptr) id(type);
    return at;
  }
  void close(size_t at) {
    // The size runs from just after the size field to the end, so for a LIST or RIFF it includes
    // the four-letter type.
    const uint32_t size = static_cast<uint32_t>(bytes.size() - at - 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
    // An odd chunk gets one pad byte that its size does not count, which keeps the next chunk on
    // an even offset.
    if (size & 1) bytes.push_back(0);
  }
  void text(const char* fourcc, const std::string& s) {
    const size_t at = open(fourcc);
    bytes.insert(bytes.end(), s.begin(), s.end());
    // Text is NUL-terminated: "Wind" makes size 5 plus a pad byte, while "Flute" makes size 6 and
    // needs no pad.
    bytes.push_back(0);
    close(at);
  }
  // wsmp: unity note, no fine tune or attenuation, one forward loop when the wave has one.
  void wsmp(const BankWave& w) {
    const bool looped = w.loopEnd > w.loopStart;
    const size_t at = open("wsmp");
    // The 20-byte header holds the root key, a fine tune of 0, an attenuation of 0 in 32 bits,
    // options 0 and the loop count.
    u32(20);
    u16(static_cast<uint32_t>(w.rootKey));
    u16(0);
    u32(0);
    u32(0);
    u32(looped ? 1 : 0);
    if (looped) {
      // The loop record is 16 bytes: its size, type 0, the start, and the length from loopEnd -
      // loopStart.
      u32(16);
      u32(0);
      u32(w.loopStart);
      u32(w.loopEnd - w.loopStart);
    }
    close(at);
  }
};

// Reads little-endian values; callers must keep at + 1 (or at + 3 for rd32) inside the vector.
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(rd16(b, at)) | (static_cast<uint32_t>(rd16(b, at + 2)) << 16);
}

// The id is NUL-terminated so that strcmp works; at is the offset of the chunk's data, just after
// its 8-byte header.
struct Span {
  char id[5] = {};
  size_t at = 0;  // data
  uint32_t size = 0;
};

// Reads the chunk headers that lie between begin and end. A trailing fragment shorter than a
// header is ignored, and each step skips the pad byte after an odd size.
bool walk(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<Span>* out, std::string* error) {
  size_t pos = begin;
  while (pos + 8 <= end) {
    Span s;
    std::memcpy(s.id, &b[pos], 4);
    s.at = pos + 8;
    s.size = rd32(b, pos + 4);
    // The comparison is made against end - s.at rather than s.at + s.size, so a huge size cannot
    // wrap around.
    if (s.size > end - s.at) {
      *error = "byte " + std::to_string(pos) + ": chunk '" + s.id + "' runs past its list";
      return false;
    }
    out->push_back(s);
    pos = s.at + s.size + (s.size & 1);
  }
  return true;
}

bool isList(const std::vector<uint8_t>& b, const Span& s, const char* type) {
  // A LIST must hold at least its 4-byte form type before that type is compared.
  return std::strcmp(s.id, "LIST") == 0 && s.size >= 4 && std::memcmp(&b[s.at], type, 4) == 0;
}

}  // namespace

std::vector<uint8_t> writeDlsBank(const std::vector<BankWave>& waves, const std::string& bankName,
                                  const std::string& copyright) {
  Riff r;
  const uint32_t count = static_cast<uint32_t>(waves.size());
  // Chunk order: colh (wave count), lins (instruments), ptbl, wvpl, and the bank INFO.
  const size_t riff = r.open("RIFF", "DLS ");
  const size_t colh = r.open("colh");
  r.u32(count);
  r.close(colh);

  const size_t lins = r.open("LIST", "lins");
  for (uint32_t i = 0; i < count; ++i) {
    const BankWave& w = waves[i];
    const size_t ins = r.open("LIST", "ins ");
    const size_t insh = r.open("insh");
    r.u32(1);  // one region
    r.u32(0);  // bank 0, melodic
    r.u32(i);  // program
    r.close(insh);
    const size_t lrgn = r.open("LIST", "lrgn");
    const size_t rgn = r.open("LIST", "rgn ");
    const size_t rgnh = r.open("rgnh");
    // rgnh: keys 0 to 127, velocities 0 to 127, then options 0 and key group 0.
    r.u16(0);
    r.u16(127);  // every key
    r.u16(0);
    r.u16(127);  // every velocity
    r.u16(0);
    r.u16(0);
    r.close(rgnh);
    r.wsmp(w);
    const size_t wlnk = r.open("wlnk");
    // Options 0, phase group 0, channel 1, then table index i, so instrument i plays pool wave i.
    r.u16(0);
    r.u16(0);
    r.u32(1);  // mono: the left channel
    r.u32(i);  // pool table index
    r.close(wlnk);
    r.close(rgn);
    r.close(lrgn);
    const size_t info = r.open("LIST", "INFO");
    r.text("INAM", w.name);
    r.close(info);
    r.close(ins);
  }
  r.close(lins);

  // The pool table's cues are offsets from the first byte after the 'wvpl' type.
  const size_t ptbl = r.open("ptbl");
  // A cue size of 8 and the cue count. The cues are written as zeros and patched once each wave's
  // position is known.
  r.u32(8);
  r.u32(count);
  const size_t cues = r.bytes.size();
  for (uint32_t i = 0; i < count; ++i) r.u32(0);
  r.close(ptbl);

  const size_t wvpl = r.open("LIST", "wvpl");
  // wvpl is the offset of the list's size field; 4 bytes later its type begins, and 8 bytes later
  // its first wave does. So with the size field at 5000, the first wave's cue is 0 at byte 5008.
  const size_t poolStart = wvpl + 8;
  for (uint32_t i = 0; i < count; ++i) {
    const BankWave& w = waves[i];
    const uint32_t cue = static_cast<uint32_t>(r.bytes.size() - poolStart);
    // Patches cue i in place, little-endian.
    for (int k = 0; k < 4; ++k) r.bytes[cues + 4 * i + k] = static_cast<uint8_t>(cue >> (8 * k));
    const size_t wave = r.open("LIST", "wave");
    const size_t fmt = r.open("fmt ");
    r.u16(1);  // PCM
    r.u16(1);
    // PCM, 1 channel, 44100 Hz, 88200 bytes per second (44100 x 2), block align 2, 16 bits.
    r.u32(44100);
    r.u32(88200);
    r.u16(2);
    r.u16(16);
    r.close(fmt);
    r.wsmp(w);
    const size_t data = r.open("data");
    for (int16_t s : w.samples) r.u16(static_cast<uint16_t>(s));
    r.close(data);
    const size_t info = r.open("LIST", "INFO");
    r.text("INAM", w.name);
    r.close(info);
    r.close(wave);
  }
  r.close(wvpl);

  const size_t info = r.open("LIST", "INFO");
  r.text("INAM", bankName);
  r.text("ICOP", copyright);
  r.close(info);
  r.close(riff);
  return r.bytes;
}

std::optional<std::vector<BankListing>> listDlsBank(const std::vector<uint8_t>& b, std::string* error) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "DLS ", 4) != 0) {
    return *error = "not a DLS file (no RIFF 'DLS ' header)", std::nullopt;
  }
  // The end is the smaller of the file length and the RIFF's stated length, computed in 64 bits so
  // that a size near UINT32_MAX cannot wrap.
  const size_t end = static_cast<size_t>(std::min<uint64_t>(b.size(), 8 + uint64_t{rd32(b, 4)}));
  std::vector<Span> top;
  if (!walk(b, 12, end, &top, error)) return std::nullopt;
  const Span* pool = nullptr;
  for (const Span& s : top) {
    // If several wvpl lists are present, the last one is used.
    if (isList(b, s, "wvpl")) pool = &s;
  }
  if (pool == nullptr) return *error = "no 'wvpl' wave pool list", std::nullopt;
  std::vector<Span> waves;
  // Starts 4 bytes in to skip the form type, which isList has checked is there.
  if (!walk(b, pool->at + 4, pool->at + pool->size, &waves, error)) return std::nullopt;
  std::vector<BankListing> out;
  for (const Span& w : waves) {
    if (!isList(b, w, "wave")) continue;
    std::vector<Span> parts;
    if (!walk(b, w.at + 4, w.at + w.size, &parts, error)) return std::nullopt;
    BankListing l;
    // A positional name, replaced by the wave's INAM when it has one.
    l.name = "wave " + std::to_string(out.size());
    bool haveData = false;
    for (const Span& p : parts) {
      if (std::strcmp(p.id, "fmt ") == 0 && p.size >= 16) {
        l.formatTag = rd16(b, p.at);
        l.channels = rd16(b, p.at + 2);
        l.rate = rd32(b, p.at + 4);
        l.bits = rd16(b, p.at + 14);
      } else if (std::strcmp(p.id, "wsmp") == 0 && p.size >= 20) {
        const uint32_t header = rd32(b, p.at);
        l.rootKey = rd16(b, p.at + 4);
        const uint32_t loops = rd32(b, p.at + 16);
        // The loop record is read only when the header size lies within the chunk and 16 bytes
        // remain after it.
        if (loops > 0 && header >= 20 && header <= p.size && p.size - header >= 16) {
          l.loopStart = rd32(b, p.at + header + 8);
          const uint32_t length = rd32(b, p.at + header + 12);
          // The end saturates at UINT32_MAX instead of wrapping.
          l.loopEnd = length <= UINT32_MAX - l.loopStart ? l.loopStart + length : UINT32_MAX;
        }
      } else if (std::strcmp(p.id, "data") == 0) {
        // p.at - 4 is where the data chunk's size field begins.
        l.dataOffset = static_cast<uint32_t>(p.at - 4);
        // Two bytes per point; an odd trailing byte is not counted.
        l.sampleCount = p.size / 2;
        haveData = true;
      } else if (isList(b, p, "INFO")) {
        std::vector<Span> info;
        if (!walk(b, p.at + 4, p.at + p.size, &info, error)) return std::nullopt;
        for (const Span& t : info) {
          if (std::strcmp(t.id, "INAM") != 0) continue;
          size_t n = 0;
          while (n < t.size && b[t.at + n] != 0) ++n;
          l.name.assign(reinterpret_cast<const char*>(&b[t.at]), n);
        }
      }
    }
    // A wave list without data aborts the whole listing and reports its LIST header's offset.
    if (!haveData) return *error = "byte " + std::to_string(w.at - 8) + ": wave without a 'data' chunk", std::nullopt;
    out.push_back(l);
  }
  return out;
}

}  // namespace lanterns::kbx
