// A new version of the song taken over by a playing engine: when only the rows to come differ,
// its devices go on with the new streams and keep everything they hold.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/song_engine.h"

namespace lanterns {

namespace {

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// The image bytes that may differ between the versions: the song's length, the master rows and
// every device's stream. They must lie at the same places in both.
std::optional<std::vector<Span>> streamSpans(const SongImage& image, const std::vector<std::unique_ptr<Device>>& devices) {
  std::vector<Span> spans = {{6, 10}};
  const size_t master = image.chunk(0).offset + 2;
  spans.push_back({master, master + 3 * static_cast<size_t>(image.masterRows())});
  const uint8_t* base = image.bytes().data();
  for (const std::unique_ptr<Device>& d : devices) {
    if (!d) continue;
    const ParamStream* stream = d->paramStream();
    if (stream == nullptr || stream->sourceBytes() == 0) continue;
    const size_t at = static_cast<size_t>(stream->source() - base);
    if (stream->source() < base || at + stream->sourceBytes() > image.bytes().size()) return std::nullopt;
    spans.push_back({at, at + stream->sourceBytes()});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return spans;
}

// The first row where two streams' records differ, INT32_MAX for none; a stream that has run
// out reads as keeping every value.
int firstDifferingRecord(const ParamStream& a, const ParamStream& b, int stride) {
  const int rows = std::max(a.rows(), b.rows());
  std::vector<uint8_t> keep(static_cast<size_t>(stride), kKeep);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* x = r < a.rows() ? a.record(r) : keep.data();
    const uint8_t* y = r < b.rows() ? b.record(r) : keep.data();
    if (std::memcmp(x, y, static_cast<size_t>(stride)) != 0) return r;
  }
  return INT32_MAX;
}

}  // namespace

std::optional<int> SongEngine::firstStreamDifference(const SongEngine& next) const {
  if (image_ == nullptr || next.image_ == nullptr || next.songPosition_ != 0) return std::nullopt;
  const SongImage& a = *image_;
  const SongImage& b = *next.image_;
  if (a.bytes().size() != b.bytes().size() || a.masterRows() != b.masterRows()) return std::nullopt;
  if (devices_.size() != next.devices_.size()) return std::nullopt;
  const std::optional<std::vector<Span>> spansA = streamSpans(a, devices_);
  const std::optional<std::vector<Span>> spansB = streamSpans(b, next.devices_);
  if (!spansA || !spansB || spansA->size() != spansB->size()) return std::nullopt;
  size_t at = 0;
  for (size_t i = 0; i <= spansA->size(); ++i) {
    const size_t end = i < spansA->size() ? (*spansA)[i].begin : a.bytes().size();
    if (i < spansA->size() && ((*spansA)[i].begin != (*spansB)[i].begin || (*spansA)[i].end != (*spansB)[i].end)) {
      return std::nullopt;
    }
    if (end > at && std::memcmp(a.bytes().data() + at, b.bytes().data() + at, end - at) != 0) return std::nullopt;
    if (i < spansA->size()) at = std::max(at, (*spansA)[i].end);
  }
  int first = INT32_MAX;
  for (int r = 0; r < a.masterRows(); ++r) {
    if (a.masterByte(0, r) != b.masterByte(0, r) || a.masterByte(1, r) != b.masterByte(1, r) ||
        a.masterByte(2, r) != b.masterByte(2, r)) {
      first = r;
      break;
    }
  }
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i]) continue;
    const ParamStream* x = devices_[i]->paramStream();
    const ParamStream* y = next.devices_[i]->paramStream();
    if (x == nullptr) continue;
    if (y == nullptr || y->stride() != x->stride()) return std::nullopt;
    first = std::min(first, firstDifferingRecord(*x, *y, x->stride()));
  }
  return first;
}

void SongEngine::takeStreams(SongEngine& next) {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i]) continue;
    ParamStream* mine = devices_[i]->paramStream();
    ParamStream* theirs = next.devices_[i]->paramStream();
    if (mine != nullptr && theirs != nullptr) mine->tradeRecords(*theirs);
  }
  std::swap(image_, next.image_);
  songRows_ = image_->songRows();
}

}  // namespace lanterns
