// Row clock, activity rule, routing and output conversion of the device graph.
#include "engine/song_engine.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "engine/device_types.h"
#include "engine/simd.h"
#include "engine/maths.h"
#include "engine/param_stream.h"

namespace lanterns {

bool SongEngine::loadSong(const SongImage& image, const EngineOptions& options, std::string* error) {
  const std::string unsupported = image.unsupportedDevice();
  if (!unsupported.empty()) {
    if (error != nullptr) *error = unsupported;
    return false;
  }
  std::vector<std::unique_ptr<Device>> devices(image.deviceCount());
  // The tables draw from the generator first; devices are then built in index order, so their
  // construction draws follow in a fixed sequence.
  dsp_ = std::make_unique<DspContext>();
  dsp_->build();
  DeviceEnv env{*dsp_, options};
  pairDevices_ = options.pairDevices;
  for (int i = 1; i < image.deviceCount(); ++i) {
    devices[i] = deviceTypeInfo(image.type(i))->create(image.deviceChunk(i), env);
  }
  image_ = &image;
  loadWithDevices(image, std::move(devices));
  return true;
}

void SongEngine::loadWithDevices(const SongImage& image, std::vector<std::unique_ptr<Device>> devices) {
  if (!dsp_) {
    dsp_ = std::make_unique<DspContext>();
    dsp_->build();
  }
  image_ = &image;
  deviceCount_ = image.deviceCount();
  songRows_ = image.songRows();
  setTiming(image.tempo(), image.rowsPerBeat());
  devices_ = std::move(devices);
  devices_.resize(deviceCount_);
  types_.resize(deviceCount_);
  firstRow_.assign(deviceCount_, 0);
  lastRow_.assign(deviceCount_, 0);
  for (int i = 0; i < deviceCount_; ++i) {
    types_[i] = static_cast<uint8_t>(image.type(i));
    if (i > 0) {
      firstRow_[i] = image.chunk(i).firstRow;
      lastRow_[i] = image.chunk(i).lastRow;
    }
  }
  order_.clear();
  for (int k = 0; k + 1 < deviceCount_; ++k) order_.push_back(image.order(k));
  routes_ = image.routes();
  routeGains_.clear();
  for (const Route& r : routes_) routeGains_.push_back(f32(r.gain / 255.0));
  masterVolume_ = 254;
  songPosition_ = 0;
}

void SongEngine::createBuffers(int frames) {
  bufferFrames_ = static_cast<size_t>(std::clamp(frames, 1, static_cast<int>(kBufferFrames)));
  buffers_.assign(deviceCount_, std::vector<float>(2 * bufferFrames_, 0.0f));
  block_.produced.assign(deviceCount_, 0);
  buildGraph();
  assignBuffers();
}

void SongEngine::setThreads(int threads) {
  threadCount_ = std::max(threads, 1);
  graph_ = threadCount_ > 1 ? std::make_unique<TaskGraph>(threadCount_) : nullptr;
  if (!buffers_.empty()) assignBuffers();
}

// Devices rendered side by side each keep a buffer of their own. On one thread a buffer is free
// again once the last destination of its device has mixed it in, so the devices share the few
// buffers alive at any time, the most recently freed first: long blocks then stay in the cache.
void SongEngine::assignBuffers() {
  bufferOf_.resize(deviceCount_);
  for (int d = 0; d < deviceCount_; ++d) bufferOf_[d] = d;
  if (!graph_) shareBuffers();
  block_.buffer.resize(deviceCount_);
  for (int d = 0; d < deviceCount_; ++d) block_.buffer[d] = buffers_[bufferOf_[d]].data();
}

void SongEngine::shareBuffers() { shareBuffers(bufferOf_, nullptr); }

int SongEngine::shareBuffers(std::vector<int>& bufferOf, std::vector<std::vector<int>>* readers) const {
  // The one-thread run order: a pair's second device runs right after its first.
  const int tasks = static_cast<int>(order_.size());
  std::vector<int> run;
  for (const Step& step : steps_) {
    run.push_back(step.first);
    if (step.second >= 0) run.push_back(step.second);
  }
  std::vector<int> runIndex(tasks, 0);
  for (int i = 0; i < tasks; ++i) runIndex[run[i]] = i;
  std::vector<int> lastUse(deviceCount_, -1);
  for (int i = 0; i < tasks; ++i) lastUse[order_[run[i]]] = i;
  // Who reads each device's buffer after it has rendered, the device itself first.
  std::vector<std::vector<int>> readBy(deviceCount_);
  for (int i = 0; i < tasks; ++i) readBy[order_[run[i]]].push_back(order_[run[i]]);
  // A pair renders after both have mixed their inputs: the first one's buffer must outlive the
  // second one's start even when nothing reads it.
  for (const Step& step : steps_) {
    if (step.second < 0) continue;
    lastUse[order_[step.first]] = runIndex[step.second];
    readBy[order_[step.first]].push_back(order_[step.second]);
  }
  for (const Route& r : routes_) {
    const int from = position_[r.source];
    if (from < 0) continue;
    // The output bus mixes after every device; a destination that runs earlier never mixes.
    const int at = r.destination == 0 ? tasks : runIndex[position_[r.destination]];
    if (at > runIndex[from]) {
      lastUse[r.source] = std::max(lastUse[r.source], at);
      if (r.destination != 0) readBy[r.source].push_back(r.destination);
    }
  }
  std::vector<int> free;
  std::vector<int> owner;  // by buffer, its last device
  std::vector<std::vector<int>> freedAfter(tasks);
  int unused = 1;  // buffer 0 is the output bus
  if (readers != nullptr) readers->assign(deviceCount_, {});
  bufferOf.assign(deviceCount_, 0);
  for (int i = 0; i < tasks; ++i) {
    const int d = order_[run[i]];
    int slot = unused;
    if (free.empty()) {
      ++unused;
      owner.resize(unused, -1);
    } else {
      slot = free.back();
      free.pop_back();
      if (readers != nullptr) (*readers)[d] = readBy[owner[slot]];
    }
    owner[slot] = d;
    bufferOf[d] = slot;
    if (lastUse[d] < tasks) freedAfter[lastUse[d]].push_back(slot);
    for (const int s : freedAfter[i]) free.push_back(s);
  }
  return unused;
}

void SongEngine::buildGraph() {
  const int n = deviceCount_;
  const int tasks = static_cast<int>(order_.size());
  position_.assign(n, -1);
  for (int p = 0; p < tasks; ++p) position_[order_[p]] = p;
  inputs_.assign(n, {});
  outputInputs_.clear();
  // A device mixes into its destinations right after it renders, so the mixes into one device
  // come in the order of their sources' positions, route by route within a source.
  for (int p = 0; p < tasks; ++p) {
    const int d = order_[p];
    for (size_t r = 0; r < routes_.size(); ++r) {
      if (routes_[r].source != d) continue;
      const int dst = routes_[r].destination;
      const Input in{d, routeGains_[r]};
      if (dst == 0) {
        outputInputs_.push_back(in);
        continue;
      }
      inputs_[dst].push_back(in);
    }
  }
  planSteps();
  // The steps' own graph: a step waits once for every route into it from an earlier step.
  const int steps = static_cast<int>(steps_.size());
  stepOf_.assign(tasks, 0);
  for (int s = 0; s < steps; ++s) {
    stepOf_[steps_[s].first] = s;
    if (steps_[s].second >= 0) stepOf_[steps_[s].second] = s;
  }
  staticWaits_.assign(steps, 0);
  staticNext_.assign(steps, {});
  for (const Route& r : routes_) {
    const int from = position_[r.source];
    const int to = r.destination == 0 ? -1 : position_[r.destination];
    if (from < 0 || to <= from) continue;
    staticNext_[stepOf_[from]].push_back(stepOf_[to]);
    ++staticWaits_[stepOf_[to]];
  }
}
void SongEngine::setTiming(int tempo, int rowsPerBeat) {
  tempo_ = tempo;
  rowsPerBeat_ = rowsPerBeat;
  samplesPerRow_ = samplesPerRowFor(tempo, rowsPerBeat);
}

void SongEngine::advanceRow() {
  if (clock_ != nullptr) return timedAdvanceRow();
  for (int i = 0; i < deviceCount_; ++i) {
    if (devices_[i]) devices_[i]->tick();
  }
  applyMasterRow();
  ++songPosition_;
}

void SongEngine::applyMasterRow() {
  if (image_ == nullptr || songPosition_ >= image_->masterRows()) return;
  const int p = songPosition_;
  const uint8_t volume = image_->masterByte(0, p);
  const uint8_t rpb = image_->masterByte(1, p);
  const uint8_t tempo = image_->masterByte(2, p);
  if (volume != kKeep) masterVolume_ = volume;
  setTiming(tempo != kKeep ? tempo : tempo_, rpb != kKeep ? rpb : rowsPerBeat_);
}

namespace {


LANTERNS_AVX2 void mixIntoAvx2(float* dst, const float* src, double g, int count) {
  const __m256d vg = _mm256_set1_pd(g);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 8; h += 4) {
      const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(dst + i + h));
      const __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(src + i + h));
      _mm_storeu_ps(dst + i + h, _mm256_cvtpd_ps(_mm256_add_pd(d, _mm256_mul_pd(s, vg))));
    }
  }
  for (; i < count; ++i) dst[i] = f32(static_cast<double>(dst[i]) + static_cast<double>(src[i]) * g);
}

// The product of two floats is exact in double, so rounding 0 + src * gain to float once equals
// the single-precision product plus a single-precision zero (which turns a negative zero product
// into a positive zero, as the double sum does).
LANTERNS_AVX2 void mixFirstAvx2(float* dst, const float* src, float g, int count) {
  const __m256 vg = _mm256_set1_ps(g);
  const __m256 zero = _mm256_setzero_ps();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_ps(dst + i, _mm256_add_ps(zero, _mm256_mul_ps(_mm256_loadu_ps(src + i), vg)));
  }
  for (; i < count; ++i) dst[i] = 0.0f + src[i] * g;
}

}  // namespace

// dst = float(dst + src * gain) per sample, in double: four samples at a time as two pairs of
// doubles, the same operations on each sample as one at a time.
void SongEngine::mixInto(float* dst, const float* src, float gain, int count) const {
  const double g = gain;
  if (wideVectorsActive()) return mixIntoAvx2(dst, src, g, count);
  const __m128d vg = _mm_set1_pd(g);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 s = _mm_loadu_ps(src + i);
    const __m128 d = _mm_loadu_ps(dst + i);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(d), _mm_mul_pd(_mm_cvtps_pd(s), vg));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), vg));
    _mm_storeu_ps(dst + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  for (; i < count; ++i) dst[i] = f32(static_cast<double>(dst[i]) + static_cast<double>(src[i]) * g);
}

// The first mix into a cleared buffer: dst = float(0 + src * gain), without clearing dst first,
// in single precision (see mixFirstAvx2). Adding the zero keeps its effect on a negative zero product.
void SongEngine::mixFirst(float* dst, const float* src, float gain, int count) const {
  if (wideVectorsActive()) return mixFirstAvx2(dst, src, gain, count);
  const __m128 vg = _mm_set1_ps(gain);
  const __m128 zero = _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, _mm_add_ps(zero, _mm_mul_ps(_mm_loadu_ps(src + i), vg)));
  for (; i < count; ++i) dst[i] = 0.0f + src[i] * gain;
}

// Device at processing position p: its buffer cleared or its inputs mixed in; whether it renders
// now. Its destinations read its buffer only after it has rendered.
bool SongEngine::prepareDevice(int position, RowSlot& slot) {
  const int d = order_[position];
  const size_t floats = 2 * static_cast<size_t>(slot.frames);
  float* buffer = slot.buffer[d];
  bool fed = false;
  for (const Input& in : inputs_[d]) {
    if (!slot.produced[in.source]) continue;
    if (fed) {
      mixInto(buffer, slot.buffer[in.source], in.gain, static_cast<int>(floats));
    } else {
      mixFirst(buffer, slot.buffer[in.source], in.gain, static_cast<int>(floats));
    }
    fed = true;
  }
  Device* device = devices_[d].get();
  const bool renders = (fed || activeAlone(d, slot.position)) && device != nullptr;
  if (!fed && !(renders && device->overwritesBuffer())) std::fill_n(buffer, floats, 0.0f);
  return renders;
}

void SongEngine::renderDevice(int position, RowSlot& slot) {
  const int d = order_[position];
  slot.produced[d] = prepareDevice(position, slot) && devices_[d]->render(slot.buffer[d], slot.frames, 1.0f);
}

void SongEngine::renderBlock(float* out, int frames) {
  if (static_cast<size_t>(frames) > bufferFrames_) createBuffers(frames);
  const int tasks = static_cast<int>(order_.size());
  std::fill(block_.produced.begin(), block_.produced.end(), 0);
  block_.position = songPosition_;
  block_.frames = frames;
  const int steps = static_cast<int>(steps_.size());
  if (clock_ != nullptr) {
    timedSteps();
  } else if (!graph_) {
    for (int s = 0; s < steps; ++s) renderStep(s, block_);
  } else {
    // Devices that draw from the generator or read the noise table wait for the one before
    // them in processing order, so that their draws come in the order of one thread.
    waits_ = staticWaits_;
    next_ = staticNext_;
    int previous = -1;
    for (int p = 0; p < tasks; ++p) {
      const Device* device = devices_[order_[p]].get();
      if (device == nullptr || !device->drawsWhileRendering()) continue;
      const int s = stepOf_[p];
      if (previous >= 0 && previous != s) {
        next_[previous].push_back(s);
        ++waits_[s];
      }
      previous = s;
    }
    const std::function<void(int)> body = [this](int s) { renderStep(s, block_); };
    graph_->run(steps, waits_, next_, body);
  }
  const double outputStart = clock_ != nullptr ? threadSeconds() : 0;
  mixOutput(block_, out);
  if (clock_ != nullptr) clock_->output = threadSeconds() - outputStart;
}

void SongEngine::mixOutput(const RowSlot& slot, float* out) {
  const size_t floats = 2 * static_cast<size_t>(slot.frames);
  float* master = buffers_[0].data();
  bool fed = false;
  for (const Input& in : outputInputs_) {
    if (!slot.produced[in.source]) continue;
    if (fed) {
      mixInto(master, slot.buffer[in.source], in.gain, static_cast<int>(floats));
    } else {
      mixFirst(master, slot.buffer[in.source], in.gain, static_cast<int>(floats));
    }
    fed = true;
  }
  if (!fed) std::fill_n(master, floats, 0.0f);
  std::copy_n(master, floats, out);
}

int16_t SongEngine::toInt16(float x) const { return toInt16(x, masterVolume_); }

int16_t SongEngine::toInt16(float x, int volume) {
  const double v = static_cast<double>(x) * volume * 127.0;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::nearbyint(v));
}

void SongEngine::toInt16(const float* in, int16_t* out, int count) const {
  for (int i = 0; i < count; ++i) out[i] = toInt16(in[i]);
}

void SongEngine::releaseBuffers() {
  buffers_.clear();
  buffers_.shrink_to_fit();
  bufferFrames_ = 0;
  block_ = RowSlot{};
}

void SongEngine::releaseSong() {
  devices_.clear();
  routes_.clear();
  routeGains_.clear();
  firstRow_.clear();
  lastRow_.clear();
  order_.clear();
  dsp_.reset();
  image_ = nullptr;
  deviceCount_ = 0;
}

}  // namespace lanterns
