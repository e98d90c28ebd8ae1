// Up to six swept delay voices per channel, each feeding part of its output back into its line.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/device.h"
#include "engine/maths.h"
#include "engine/param_stream.h"

namespace lanterns {

// Its plain form, one sample at a time with every line on its own sine, is ChorusModel
// (chorus_model.h); the lines' runs below share sweeps and take frames in lanes, and must equal it.
class Chorus : public Device {
 public:
  enum Column {
    kDryColumn, kWetColumn, kBaseDelayColumn, kDepthColumn, kFeedbackColumn, kRateColumn,
    kRightPhaseColumn, kVoicesColumn, kColumns
  };
  static constexpr int kMaxVoices = 6;
  static constexpr int kLineFrames = 88200;  // two seconds; the longest sweep reaches 28113
  static constexpr double kBaseFrames = 14112.0;  // 0.32 s: the base delay at byte 255

  explicit Chorus(const DeviceChunk& chunk);

  void tick() override;
  ParamStream* paramStream() override { return &stream_; }
  bool render(float* buffer, int frames, float gain) override;

  // The voice count column, limited to the six voices that have lines.
  static int voicesFor(uint8_t b) { return b < kMaxVoices ? b : kMaxVoices; }
  // Delay in frames of a voice's taps: below one frame a voice would read its own future, so it
  // is held at one frame (the most recently written sample, no interpolation).
  static float heldDelay(float d) { return d < 1.0f ? 1.0f : d; }

  // What a voice's lines need per frame, fixed for a block.
  struct Voice {
    double base = 0.0;   // delay in frames at the sweep's centre
    double sweep = 0.0;  // how far the sine moves it
    double dry = 0.0;
    double wet = 0.0;
    double feedback = 0.0;
  };
  static constexpr int kStretch = 256;  // frames a line runs on its own before the voices are summed
  // One sweep over a stretch: the sine's arguments and the bounds of the library's sine of them.
  struct Sweep {
    double args[kStretch];
    double lo[kStretch];
    double hi[kStretch];
    double least, most;  // the least of lo and the most of hi, once bounded
    bool bounded;
  };
  static float delayFor(const Voice& v, double sine) { return heldDelay(f32(v.base + v.sweep * sine + 1.0)); }
  // One frame of a voice: the plain form that every run of the lines, in any lanes, equals. From
  // the input `x` and the samples `s0` and `s1`, whole and whole + 1 frames back, mixed at the
  // delay's fraction `fr`, gives the output and sets `*into` to what goes into the line. The dry
  // part rides in every voice, so the lines' feedback carries it too.
  static float voiceFrame(double dry, double wet, double feedback, float x, double s0, double s1, double fr,
                          float* into) {
    const float y = f32(static_cast<double>(x) * dry + wet * (s0 + (s1 - s0) * fr));
    *into = f32(static_cast<double>(x) + feedback * y);
    return y;
  }

 private:
  struct Line {
    std::vector<float> samples;
    int write = 0;
    double phase = 0.0;
  };
  // A line's taps over a stretch: the delay's whole frames and its fraction.
  struct Taps {
    int32_t whole[kStretch];
    float fraction[kStretch];
  };
  struct Scratch {
    Sweep sweep[2][kMaxVoices];  // per channel
    int sweeps[2];
    double startPhase[2][kMaxVoices];
    double endPhase[2][kMaxVoices];
    Taps taps;
    float out[kMaxVoices][kStretch];
    float sum[2][kStretch];
  };

  static double sweepArguments(double phase, double inc, double offset, double* args, int n);
  static void lineTaps(const Voice& v, const Sweep& sw, Taps& taps, int n);
  static void tapsAt(const Voice& v, const Sweep& sw, Taps& taps, int k);
  static void renderLine(Line& line, const Voice& v, const Taps& taps, const float* in, float* out, int n);
  // Where a line's taps read over a stretch in which no frame waits for another's write: `shift`
  // frames from where the line writes (0, or a whole line when the writes have wrapped and the
  // taps not yet), in runs of `chunk` frames.
  struct SweptRead {
    int shift;
    int chunk;
  };
  static std::optional<SweptRead> sweptRead(const Line& line, const Voice& v, Sweep& sw, int n);
  void renderSwept(Line& line, const Voice& v, const Sweep& sw, SweptRead read, const float* in, float* out,
                   int n);
  static void sineBounds(Sweep& sw, int n);
  int sweepFor(int ch, double phase, double inc, double offset, int n);
  static void sumVoices(const float (*out)[kStretch], int voices, float* sum, int n);
  static void interleave(const float* left, const float* right, float* block, int n);

  ParamStream stream_;
  uint8_t params_[kColumns] = {};
  Line lines_[2 * kMaxVoices];  // voice j: line 2j left, 2j + 1 right
  Scratch scratch_;
};

}  // namespace lanterns
