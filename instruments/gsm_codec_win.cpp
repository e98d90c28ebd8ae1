// GSM 6.10 through the Audio Compression Manager: the stored 65-byte blocks (format 49) to 16-bit
// mono PCM at the slot's own rate, and back for kbx, one synchronous conversion per stream.
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "instruments/gsm_codec.h"

namespace lanterns {

namespace {

// The 20-byte GSM 6.10 format of a stored slot, as ACM takes it (a WAVEFORMATEX and its extra word).
struct GsmWaveFormat {
  WAVEFORMATEX wfx;
  WORD samplesPerBlock;
};

GsmWaveFormat gsmFormat() {
  uint8_t block[kFormatBlockBytes];
  GsmFormat().write(block);
  GsmWaveFormat f = {};
  static_assert(sizeof(WAVEFORMATEX) + sizeof(WORD) == kFormatBlockBytes);
  std::memcpy(&f, block, kFormatBlockBytes);
  return f;
}

WAVEFORMATEX pcmFormat() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = kGsmRate;
  f.nAvgBytesPerSec = 2 * kGsmRate;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

struct DriverSearch {
  HACMDRIVERID chosen = nullptr;
  HACMDRIVERID current = nullptr;
};

BOOL CALLBACK onFormat(HACMDRIVERID, LPACMFORMATDETAILSA details, DWORD_PTR instance, DWORD) {
  auto* search = reinterpret_cast<DriverSearch*>(instance);
  const WAVEFORMATEX* f = details->pwfx;
  if (f->wFormatTag == kGsmFormatTag && f->nChannels == 1 && f->nSamplesPerSec == 44100 && search->chosen == nullptr) {
    search->chosen = search->current;
  }
  return TRUE;
}

// The first driver that lists a mono GSM 6.10 format, asked of each driver in turn.
BOOL CALLBACK onDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD) {
  auto* search = reinterpret_cast<DriverSearch*>(instance);
  if (search->chosen != nullptr) return TRUE;
  HACMDRIVER driver = nullptr;
  if (acmDriverOpen(&driver, id, 0) != 0) return TRUE;
  DWORD maxSize = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &maxSize) == 0 && maxSize >= sizeof(WAVEFORMATEX)) {
    std::vector<uint8_t> buffer(maxSize, 0);
    ACMFORMATDETAILSA details = {};
    details.cbStruct = sizeof details;
    details.dwFormatTag = WAVE_FORMAT_UNKNOWN;
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    details.cbwfx = maxSize;
    search->current = id;
    acmFormatEnumA(driver, &details, onFormat, reinterpret_cast<DWORD_PTR>(search), 0);
  }
  acmDriverClose(driver, 0);
  return TRUE;
}

// Converts `size` bytes in format `from` into at most `capacity` bytes of format `to`; returns
// the bytes produced, 0 when no codec takes the conversion.
size_t convert(const WAVEFORMATEX* from, const uint8_t* data, size_t size, const WAVEFORMATEX* to, uint8_t* out,
               size_t capacity) {
  if (size == 0 || capacity == 0 || size > 0x7FFFFFFF || capacity > 0x7FFFFFFF) return 0;
  DriverSearch search;
  acmDriverEnum(onDriver, reinterpret_cast<DWORD_PTR>(&search), 0);
  HACMDRIVER driver = nullptr;
  if (search.chosen != nullptr && acmDriverOpen(&driver, search.chosen, 0) != 0) driver = nullptr;
  HACMSTREAM stream = nullptr;
  // Without a listed driver, the manager picks any that takes the conversion.
  if (acmStreamOpen(&stream, driver, const_cast<WAVEFORMATEX*>(from), const_cast<WAVEFORMATEX*>(to), nullptr, 0, 0,
                    ACM_STREAMOPENF_NONREALTIME) != 0) {
    if (driver != nullptr) acmDriverClose(driver, 0);
    return 0;
  }
  ACMSTREAMHEADER header = {};
  header.cbStruct = sizeof header;
  header.pbSrc = const_cast<uint8_t*>(data);
  header.cbSrcLength = static_cast<DWORD>(size);
  header.pbDst = out;
  header.cbDstLength = static_cast<DWORD>(capacity);
  size_t produced = 0;
  if (acmStreamPrepareHeader(stream, &header, 0) == 0) {
    if (acmStreamConvert(stream, &header, 0) == 0) produced = std::min<size_t>(header.cbDstLengthUsed, capacity);
    acmStreamUnprepareHeader(stream, &header, 0);
  }
  acmStreamClose(stream, 0);
  if (driver != nullptr) acmDriverClose(driver, 0);
  return produced;
}

}  // namespace

size_t gsmDecode(const uint8_t* data, size_t size, int16_t* out, size_t capacity) {
  const size_t blocks = size / kGsmBlockBytes;
  if (blocks == 0 || capacity == 0) return 0;
  // The whole stream at once, then as much of it as the caller has room for.
  std::vector<int16_t> pcm(blocks * kGsmBlockSamples, 0);
  const GsmWaveFormat from = gsmFormat();
  const WAVEFORMATEX to = pcmFormat();
  const size_t bytes = convert(&from.wfx, data, blocks * kGsmBlockBytes, &to, reinterpret_cast<uint8_t*>(pcm.data()),
                               pcm.size() * sizeof(int16_t));
  const size_t n = std::min(bytes / sizeof(int16_t), capacity);
  std::memcpy(out, pcm.data(), n * sizeof(int16_t));
  return n;
}

std::vector<uint8_t> gsmEncode(const int16_t* samples, size_t count) {
  const size_t blocks = (count + kGsmBlockSamples - 1) / kGsmBlockSamples;
  if (blocks == 0) return {};
  // The last block padded with silence, as the stream must hold whole blocks.
  std::vector<int16_t> pcm(blocks * kGsmBlockSamples, 0);
  std::copy(samples, samples + count, pcm.begin());
  std::vector<uint8_t> bytes(blocks * kGsmBlockBytes, 0);
  const WAVEFORMATEX from = pcmFormat();
  const GsmWaveFormat to = gsmFormat();
  const size_t made = convert(&from, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * sizeof(int16_t),
                              &to.wfx, bytes.data(), bytes.size());
  if (made != bytes.size()) return {};
  return bytes;
}

}  // namespace lanterns
