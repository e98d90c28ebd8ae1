// A bounded walk of a SoundFont 2 file: RIFF lists, the smpl chunk, and the hydra's sample headers.
#include "tools/sf2_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/file_read.h"

namespace lanterns::kbx {

namespace {

// No hydra chunk of a real SoundFont comes near this; a larger one is refused, not allocated.
constexpr uint32_t kMaxHydraChunk = 64u << 20;

// Both readers decode little-endian values, as RIFF stores them.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Returns true only when every requested byte was read; a short read counts as a failure.
bool readExact(int fd, uint64_t at, void* out, size_t count) { return readAt(fd, out, count, at) == count; }

struct Chunk {
  // The fifth, zero byte lets the four-byte id be compared with strcmp.
  char id[5] = {};
  uint64_t at = 0;  // data offset
  uint32_t size = 0;
};

// The chunks between `begin` and `end`, each checked to end inside that range.
bool listChunks(int fd, uint64_t begin, uint64_t end, std::vector<Chunk>* out, std::string* error) {
  // A chunk needs 8 header bytes, so fewer trailing bytes before `end` are ignored. Because c.at
  // is at most `end` here, `end - c.at` cannot wrap.
  uint64_t pos = begin;
  while (pos + 8 <= end) {
    uint8_t head[8];
    if (!readExact(fd, pos, head, 8)) return *error = "cannot read a chunk header at byte " + std::to_string(pos), false;
    Chunk c;
    std::memcpy(c.id, head, 4);
    c.at = pos + 8;
    c.size = u32(head + 4);
    if (c.size > end - c.at) {
      return *error = std::string("chunk '") + c.id + "' at byte " + std::to_string(pos) + " runs past its list", false;
    }
    out->push_back(c);
    // An odd size skips one pad byte: a 7-byte chunk whose data starts at byte 100 puts the next
    // header at 108.
    pos = c.at + c.size + (c.size & 1);
  }
  return true;
}

// Stops at the first zero byte or at `max` bytes, whichever comes first, and trims trailing
// spaces.
std::string fixedName(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// The moved-from object keeps fd -1, so only one destructor closes the file.
Sf2File::Sf2File(Sf2File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      smplAt_(other.smplAt_),
      smplPoints_(other.smplPoints_),
      samples_(std::move(other.samples_)) {}

Sf2File::~Sf2File() {
  if (fd_ >= 0) closeFile(fd_);
}

std::optional<Sf2File> Sf2File::open(const std::string& path, std::string* error) {
  // Any early return destroys `sf`, which closes the descriptor that was opened.
  Sf2File sf;
  sf.path_ = path;
  sf.fd_ = ::open(path.c_str(), kReadFlags);
  if (sf.fd_ < 0) return *error = std::string("cannot open: ") + std::strerror(errno), std::nullopt;
  struct stat st {};
  if (fstat(sf.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return *error = "not a regular file", std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t riff[12];
  if (size < 12 || !readExact(sf.fd_, 0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "sfbk", 4) != 0) {
    return *error = "not a SoundFont 2 file (no RIFF 'sfbk' header)", std::nullopt;
  }
  // The RIFF end is capped at the file's real size, so a header that claims more bytes only limits
  // the walk.
  const uint64_t riffEnd = std::min<uint64_t>(size, 8 + uint64_t{u32(riff + 4)});
  std::vector<Chunk> top;
  if (!listChunks(sf.fd_, 12, riffEnd, &top, error)) return std::nullopt;

  std::vector<Chunk> hydra;
  bool haveSmpl = false;
  for (const Chunk& c : top) {
    // A LIST needs at least 4 bytes to hold its type.
    if (std::strcmp(c.id, "LIST") != 0 || c.size < 4) continue;
    char type[5] = {};
    if (!readExact(sf.fd_, c.at, type, 4)) return *error = "cannot read a list type", std::nullopt;
    std::vector<Chunk> inner;
    if (!listChunks(sf.fd_, c.at + 4, c.at + c.size, &inner, error)) return std::nullopt;
    if (std::strcmp(type, "sdta") == 0) {
      for (const Chunk& s : inner) {
        if (std::strcmp(s.id, "smpl") == 0) {
          // If there are several smpl chunks, or several pdta lists, the last one read is kept.
          sf.smplAt_ = s.at;
          // The sample data is 16-bit points; an odd trailing byte is dropped.
          sf.smplPoints_ = s.size / 2;
          haveSmpl = true;
        }
      }
    } else if (std::strcmp(type, "pdta") == 0) {
      hydra = inner;
    }
  }
  if (!haveSmpl) return *error = "no 'smpl' chunk in the 'sdta' list", std::nullopt;

  auto load = [&](const char* id, size_t record, std::vector<uint8_t>* out) -> bool {
    for (const Chunk& c : hydra) {
      if (std::strcmp(c.id, id) != 0) continue;
      // The first chunk with the id must be at least one whole record, a multiple of the record
      // size and within kMaxHydraChunk, all checked before any allocation.
      if (c.size > kMaxHydraChunk || c.size % record != 0 || c.size < record) {
        *error = std::string("'") + id + "' chunk has a size of " + std::to_string(c.size) +
                 " bytes (records are " + std::to_string(record) + " bytes)";
        return false;
      }
      out->resize(c.size);
      if (!readExact(sf.fd_, c.at, out->data(), c.size)) return *error = std::string("cannot read '") + id + "'", false;
      return true;
    }
    *error = std::string("no '") + id + "' chunk in the 'pdta' list";
    return false;
  };
  std::vector<uint8_t> shdr, inst, ibag, igen;
  if (!load("shdr", 46, &shdr) || !load("inst", 22, &inst) || !load("ibag", 4, &ibag) || !load("igen", 4, &igen)) {
    return std::nullopt;
  }

  // The last record of each hydra table is a terminal one.
  const size_t sampleCount = shdr.size() / 46 - 1;
  // load ensures shdr holds at least one record, so sampleCount cannot wrap below zero.
  for (size_t i = 0; i < sampleCount; ++i) {
    const uint8_t* p = shdr.data() + 46 * i;
    Sf2Sample s;
    s.name = fixedName(p, 20);
    s.start = u32(p + 20);
    s.end = u32(p + 24);
    s.loopStart = u32(p + 28);
    s.loopEnd = u32(p + 32);
    s.rate = u32(p + 36);
    // A root key above 127 falls back to 60.
    s.rootKey = p[40] <= 127 ? p[40] : 60;
    s.link = u16(p + 42);
    s.type = u16(p + 44);
    sf.samples_.push_back(s);
  }

  // Overriding root keys of instrument zones: the zone that names a sample, else its global zone.
  const size_t instCount = inst.size() / 22;
  const size_t bagCount = ibag.size() / 4;
  const size_t genCount = igen.size() / 4;
  std::vector<bool> keyed(sampleCount, false);
  // An instrument's zones run from its own bag index to the next record's, so the last record only
  // bounds the one before it.
  for (size_t i = 0; i + 1 < instCount; ++i) {
    const size_t bagBegin = u16(inst.data() + 22 * i + 20);
    const size_t bagEnd = u16(inst.data() + 22 * (i + 1) + 20);
    // Because bagEnd stays below bagCount, reading the bag at b + 1 stays in range.
    if (bagBegin > bagEnd || bagEnd >= bagCount) continue;
    int globalKey = -1;
    for (size_t b = bagBegin; b < bagEnd; ++b) {
      const size_t genBegin = u16(ibag.data() + 4 * b);
      const size_t genEnd = u16(ibag.data() + 4 * (b + 1));
      if (genBegin > genEnd || genEnd > genCount) continue;
      int key = -1;
      int sample = -1;
      for (size_t g = genBegin; g < genEnd; ++g) {
        const uint16_t oper = u16(igen.data() + 4 * g);
        const uint16_t amount = u16(igen.data() + 4 * g + 2);
        // In each zone, the last generator with operator 58 (amount 0..127) sets the key, and the
        // last with operator 53 sets the sample index.
        if (oper == 58 && amount <= 127) key = amount;
        if (oper == 53) sample = amount;
      }
      // A zone without a sample sets globalKey only when it is the instrument's first zone.
      if (sample < 0) {
        if (b == bagBegin) globalKey = key;
        continue;
      }
      if (key < 0) key = globalKey;
      // The first zone, across all instruments, that keys a sample wins. If one instrument sets
      // sample 5 to 64, a later zone asking for 72 leaves it at 64.
      if (static_cast<size_t>(sample) < sampleCount && key >= 0 && !keyed[sample]) {
        sf.samples_[sample].rootKey = key;
        keyed[sample] = true;
      }
    }
  }
  return sf;
}

// Linear search for the first exact name match; returns -1 if no sample has that name.
int Sf2File::find(const std::string& name) const {
  for (size_t i = 0; i < samples_.size(); ++i) {
    if (samples_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool Sf2File::readPoints(const Sf2Sample& s, std::vector<int16_t>* out, std::string* error) const {
  // The end point is exclusive, and an empty or reversed span is refused. Start 100 and end 150
  // read 50 points from byte smplAt_ + 200.
  if (s.start >= s.end || s.end > smplPoints_) {
    *error = "sample '" + s.name + "' spans points " + std::to_string(s.start) + ".." + std::to_string(s.end) +
             " but the smpl chunk holds " + std::to_string(smplPoints_);
    return false;
  }
  const size_t count = s.end - s.start;
  std::vector<uint8_t> raw(2 * count);
  if (!readExact(fd_, smplAt_ + 2 * uint64_t{s.start}, raw.data(), raw.size())) {
    *error = "cannot read the points of sample '" + s.name + "'";
    return false;
  }
  out->resize(count);
  // Each pair of bytes is taken as a little-endian signed 16-bit point.
  for (size_t i = 0; i < count; ++i) (*out)[i] = static_cast<int16_t>(u16(raw.data() + 2 * i));
  return true;
}

}  // namespace lanterns::kbx
