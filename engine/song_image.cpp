// Checks every invariant a song image must hold before the engine reads it in place.
#include "engine/song_image.h"

#include <algorithm>

#include "engine/device_types.h"
#include "engine/param_stream.h"

namespace lanterns {

namespace {

// Reads a little-endian 16-bit value without bounds checks, so callers check `at + 1` first with
// Checker::has; bytes 0x34 0x12 give 0x1234.
uint16_t u16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Little-endian 32-bit read, also unchecked; it is used for the song's row count at offset 6 and
// for each sample record's compressed size.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Bundles the image with an optional error sink so that every check can end with `return
// ck.fail(...)`.
struct Checker {
  const std::vector<uint8_t>& bytes;
  ImageError* error;

  // Fills the error only when a sink was given, and always returns false.
  bool fail(size_t offset, std::string message) {
    if (error != nullptr) {
      error->offset = offset;
      error->message = std::move(message);
    }
    return false;
  }

  // Whether `count` bytes from `at` lie inside the image; names `what` otherwise.
  bool has(size_t at, uint64_t count, const std::string& what) {
    // Compares `count` with the bytes left after `at`, not `at + count` with the size, so huge
    // counts cannot wrap; with 100 bytes, at 98 and count 3, the check fails because 3 > 2.
    if (at <= bytes.size() && count <= bytes.size() - at) return true;
    // The bytes remaining are clamped to 0 when `at` already lies past the end.
    return fail(at, what + " needs " + std::to_string(count) + " bytes but the image ends after " +
                        std::to_string(bytes.size() - std::min(at, bytes.size())));
  }
};

// Bank of a sample player: a count, then records of slot, sizes, format block and data.
bool frameSampleBank(Checker& ck, size_t at, int device, uint64_t* length) {
  const std::string dev = "device " + std::to_string(device);
  // The bank opens with a one-byte record count, so a bank holds at most 255 records.
  if (!ck.has(at, 1, dev + "'s sample bank")) return false;
  const int count = ck.bytes[at];
  size_t pos = at + 1;
  // One flag per slot 0..9, used to reject a slot that appears twice.
  bool used[10] = {};
  for (int s = 0; s < count; ++s) {
    const std::string rec = dev + "'s sample record " + std::to_string(s);
    // Each record has a 29-byte fixed part; only its slot byte and the 4-byte compressed size that
    // follows are read here.
    if (!ck.has(pos, 29, rec)) return false;
    const int slot = ck.bytes[pos];
    const uint32_t size = u32At(ck.bytes, pos + 1);
    // The range check must come before `used[slot]`, which has only ten entries.
    if (slot >= 10) return ck.fail(pos, rec + " has slot index " + std::to_string(slot) + " (must be 0..9)");
    if (used[slot]) return ck.fail(pos, rec + " repeats slot index " + std::to_string(slot));
    if (size == 0) return ck.fail(pos + 1, rec + " has a compressed size of 0");
    used[slot] = true;
    // The compressed data follows the fixed part; two records of 100 and 50 bytes give a bank
    // length of 1 + 129 + 79 = 209.
    if (!ck.has(pos + 29, size, rec + "'s compressed data")) return false;
    pos += 29 + static_cast<size_t>(size);
  }
  *length = pos - at;
  return true;
}

}  // namespace

std::optional<SongImage> SongImage::parse(std::vector<uint8_t> bytes, ImageError* error) {
  SongImage img;
  // The bytes move into the image first, and every later check reads them through `b`.
  img.bytes_ = std::move(bytes);
  const std::vector<uint8_t>& b = img.bytes_;
  Checker ck{b, error};

  // The 11-byte header holds tempo at 4, rows per beat at 5, song rows as a u32 at 6..9 and the
  // device count at 10.
  if (!ck.has(0, 11, "the header")) return std::nullopt;
  const int tempo = b[4];
  const int rpb = b[5];
  if (tempo == 0) return ck.fail(4, "tempo is 0"), std::nullopt;
  if (rpb == 0) return ck.fail(5, "rows per beat is 0"), std::nullopt;
  const int n = b[10];
  if (n == 0) return ck.fail(10, "device count is 0 (device 0 must be the master)"), std::nullopt;
  // This spans n type bytes, n processing-order bytes (of which n - 1 are read) and the route
  // count at 11 + 2n.
  if (!ck.has(11, 2 * n + 1, "the device table and processing order")) return std::nullopt;

  for (int i = 0; i < n; ++i) {
    const int t = b[11 + i];
    if (deviceTypeInfo(t) == nullptr) {
      return ck.fail(11 + i, "device " + std::to_string(i) + " has type " + std::to_string(t) +
                                 ", which is not a device type"), std::nullopt;
    }
    if (i == 0 && t != 0) return ck.fail(11, "device 0 has type " + std::to_string(t) + "; it must be the master (type 0)"), std::nullopt;
    if (i > 0 && t == 0) {
      return ck.fail(11 + i, "device " + std::to_string(i) + " has type 0; only device 0 may be the master"), std::nullopt;
    }
  }

  // The first N - 1 order entries name devices 1 .. N - 1 once each.
  std::vector<int> position(n, -1);
  // `position[d]` is the order index of device d; n - 1 distinct entries in 1..n-1 make the order
  // a permutation, which the route check below relies on.
  for (int k = 0; k + 1 < n; ++k) {
    const int d = b[11 + n + k];
    const size_t at = 11 + n + k;
    if (d == 0 || d >= n) {
      return ck.fail(at, "processing order entry " + std::to_string(k) + " is device " + std::to_string(d) +
                             " (must be 1.." + std::to_string(n - 1) + ")"), std::nullopt;
    }
    if (position[d] >= 0) {
      return ck.fail(at, "processing order names device " + std::to_string(d) + " twice"), std::nullopt;
    }
    position[d] = k;
  }

  // Each route takes 3 bytes (source, destination, gain), starting right after the route count
  // byte.
  const int q = b[11 + 2 * n];
  const size_t routesAt = 12 + 2 * static_cast<size_t>(n);
  if (!ck.has(routesAt, 3ull * q, "the route table")) return std::nullopt;
  for (int r = 0; r < q; ++r) {
    const size_t at = routesAt + 3 * static_cast<size_t>(r);
    Route route{b[at], b[at + 1], b[at + 2]};
    const std::string name = "route " + std::to_string(r);
    if (route.source == 0 || route.source >= n) {
      return ck.fail(at, name + " has source device " + std::to_string(route.source) + " (must be 1.." +
                             std::to_string(n - 1) + ")"), std::nullopt;
    }
    if (route.destination >= n) {
      return ck.fail(at + 1, name + " has destination device " + std::to_string(route.destination) +
                                 " (must be 0.." + std::to_string(n - 1) + ")"), std::nullopt;
    }
    // A route into another device must start at a device processed earlier, while routes into the
    // master are exempt; with order 2, 1 a route from 1 to 2 fails because position 1 is not below
    // position 0.
    if (route.destination != 0 && position[route.source] >= position[route.destination]) {
      return ck.fail(at, name + " goes from device " + std::to_string(route.source) + " to device " +
                             std::to_string(route.destination) +
                             ", which the processing order renders first"), std::nullopt;
    }
    img.routes_.push_back(route);
  }

  // Chunk walk: one chunk per device, back to back, ending at the last byte.
  size_t pos = routesAt + 3 * static_cast<size_t>(q);
  img.chunks_.resize(n);
  for (int i = 0; i < n; ++i) {
    const int t = b[11 + i];
    const std::string dev = "device " + std::to_string(i);
    ChunkInfo& c = img.chunks_[i];
    c.type = t;
    c.offset = pos;
    // The master chunk holds a 2-byte row count M followed by three columns of M bytes each, so M
    // = 4 gives a length of 14.
    if (t == 0) {
      if (!ck.has(pos, 2, "the master chunk")) return std::nullopt;
      c.rows = u16At(b, pos);
      c.length = 2 + 3 * static_cast<size_t>(c.rows);
      if (!ck.has(pos, c.length, "the master chunk")) return std::nullopt;
      pos += c.length;
      continue;
    }
    // A device chunk header holds first row, last row and row count as u16 values, then a channel
    // byte.
    if (!ck.has(pos, 7, dev + "'s chunk header")) return std::nullopt;
    c.firstRow = u16At(b, pos);
    c.lastRow = u16At(b, pos + 2);
    c.rows = u16At(b, pos + 4);
    c.channels = b[pos + 6];
    const uint64_t r = static_cast<uint64_t>(c.rows);
    // The drum synthesizer's stream has its 14 + 3 columns whatever its channel byte says.
    const int fixed = t == kDrumSynth ? kColumnLayout[kDrumSynth][0] + kColumnLayout[kDrumSynth][1] : kColumnLayout[t][0];
    uint64_t payload = 0;
    // Only these three types bound their channel byte; the other types never use it for sizing.
    if (t == kSamplePlayer || t == kPolySynth || t == kGranularSampler) {
      if (c.channels > 10) {
        return ck.fail(pos + 6, dev + " has " + std::to_string(c.channels) + " channels (at most 10)"), std::nullopt;
      }
    }
    // The bank comes first, then 5 bytes per channel per row; a 209-byte bank with 2 channels and
    // 16 rows gives 209 + 160 = 369.
    if (t == kSamplePlayer) {
      uint64_t bank = 0;
      if (!frameSampleBank(ck, pos + 7, i, &bank)) return std::nullopt;
      payload = bank + 5ull * c.channels * r;
    } else if (t == kPolySynth || t == kGranularSampler) {
      // Each row holds the type's fixed columns plus one per channel, and the granular sampler
      // adds 14 leading bytes.
      payload = (t == kGranularSampler ? 14 : 0) + (static_cast<uint64_t>(fixed) + c.channels) * r;
    } else {
      // Other types have only fixed columns, whatever their channel byte says.
      payload = static_cast<uint64_t>(fixed) * r;
    }
    if (!ck.has(pos + 7, payload, dev + "'s chunk")) return std::nullopt;
    c.length = 7 + payload;
    pos += c.length;
  }
  // The chunk walk must consume exactly every byte, so trailing data is a fault.
  if (pos != b.size()) {
    return ck.fail(pos, "the chunks end here but the image holds " + std::to_string(b.size() - pos) +
                            " more bytes"), std::nullopt;
  }
  // Per-type content checks run only once every chunk is framed, and the master is skipped; `at`
  // is relative to the payload, so the 7-byte header and chunk offset are added back to get the
  // image offset.
  for (int i = 1; i < n; ++i) {
    const DeviceTypeInfo* info = deviceTypeInfo(img.chunks_[i].type);
    if (info->validate == nullptr) continue;
    const DeviceChunk chunk = img.deviceChunk(i);
    size_t at = 0;
    std::string why;
    if (!info->validate(chunk, &at, &why)) {
      return ck.fail(img.chunks_[i].offset + 7 + at, "device " + std::to_string(i) + ": " + why), std::nullopt;
    }
  }

  // Timing of every row: tempo and rows per beat stay non-zero and each row fits one block.
  int curTempo = tempo, curRpb = rpb;
  // Rejects any timing above kMaxBlockFrames and records the largest frames per row seen; tempo
  // 120 with 4 rows per beat gives 5512, while tempo 1 with 1 row per beat gives 2646000 and
  // fails.
  auto checkTiming = [&](size_t at) -> bool {
    const int spr = samplesPerRowFor(curTempo, curRpb);
    if (spr > kMaxBlockFrames) {
      return ck.fail(at, "tempo " + std::to_string(curTempo) + " with " + std::to_string(curRpb) +
                             " rows per beat gives " + std::to_string(spr) + " frames per row (at most " +
                             std::to_string(kMaxBlockFrames) + ")");
    }
    img.maxSamplesPerRow_ = std::max(img.maxSamplesPerRow_, spr);
    return true;
  };
  // The header's own timing is checked first, and a fault in it is reported at the tempo byte.
  if (!checkTiming(4)) return std::nullopt;
  const int m = img.chunks_[0].rows;
  const size_t mAt = img.chunks_[0].offset + 2;
  for (int row = 0; row < m; ++row) {
    // Column 1 (rows per beat) starts M bytes after column 0, and column 2 (tempo) starts 2M bytes
    // after it.
    const int newRpb = b[mAt + m + row];
    const int newTempo = b[mAt + 2 * static_cast<size_t>(m) + row];
    if (newRpb == 0) return ck.fail(mAt + m + row, "master row " + std::to_string(row) + " sets rows per beat to 0"), std::nullopt;
    if (newTempo == 0) return ck.fail(mAt + 2 * m + row, "master row " + std::to_string(row) + " sets tempo to 0"), std::nullopt;
    // Timing carries forward, so a value holds until a later master row changes it, as in
    // framesForRows.
    if (newRpb != kKeep) curRpb = newRpb;
    if (newTempo != kKeep) curTempo = newTempo;
    // A row's timing fault is reported at that row's volume byte.
    if (!checkTiming(mAt + row)) return std::nullopt;
  }
  return img;
}

uint32_t SongImage::songRows() const { return u32At(bytes_, 6); }

DeviceChunk SongImage::deviceChunk(int device) const {
  const ChunkInfo& c = chunks_[device];
  DeviceChunk d;
  d.index = device;
  d.type = c.type;
  d.firstRow = c.firstRow;
  d.lastRow = c.lastRow;
  d.rows = c.rows;
  d.channels = c.channels;
  // The header is 2 bytes for the master and 7 for other devices, and payloadSize excludes it.
  const size_t header = c.type == kMaster ? 2 : 7;
  // The payload points into `bytes_`, so it is only valid while this image's bytes are.
  d.payload = bytes_.data() + c.offset + header;
  d.payloadSize = c.length - header;
  return d;
}

uint64_t SongImage::framesForRows(uint64_t rows) const {
  int tempo = this->tempo(), rpb = rowsPerBeat();
  uint64_t frames = 0;
  const uint64_t m = static_cast<uint64_t>(masterRows());
  // Changes are applied row by row, as in parse, but only for rows that have master data.
  for (uint64_t row = 0; row < rows && row < m; ++row) {
    if (masterByte(1, static_cast<int>(row)) != kKeep) rpb = masterByte(1, static_cast<int>(row));
    if (masterByte(2, static_cast<int>(row)) != kKeep) tempo = masterByte(2, static_cast<int>(row));
    frames += static_cast<uint64_t>(samplesPerRowFor(tempo, rpb));
  }
  // Rows past the master data repeat the last timing; with M = 2, five rows at 5512 each give 5 ×
  // 5512 = 27560 frames.
  if (rows > m) frames += (rows - m) * static_cast<uint64_t>(samplesPerRowFor(tempo, rpb));
  return frames;
}

std::string SongImage::unsupportedDevice() const {
  // Device 0 is skipped; `info` is non-null because parse accepted only known types.
  for (int i = 1; i < deviceCount(); ++i) {
    const DeviceTypeInfo* info = deviceTypeInfo(type(i));
    if (info->create == nullptr) {
      return "device " + std::to_string(i) + " has type " + std::to_string(type(i)) +
             ", which this build does not support";
    }
  }
  // An empty string means every non-master device can be created.
  return {};
}

}  // namespace lanterns
