// The synthesizer voice: envelopes, oscillators, unison panning, glide, filters and odd bytes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/fast_trig.h"
#include "engine/tables.h"
#include "instruments/biquad.h"
#include "instruments/synth_envelope.h"
#include "instruments/synth_oscillator.h"
#include "instruments/synth_voice.h"

namespace lanterns {
namespace {

// ---------------------------------------------------------------- envelope

SynthEnvelope envelope(int attack, int decay, float sustain, int hold, int release) {
  SynthEnvelope e;
  e.attack = attack;
  e.decay = decay;
  e.sustain = sustain;
  e.hold = hold;
  e.release = release;
  return e;
}

std::vector<float> run(SynthEnvelope& e, int frames) {
  std::vector<float> v;
  for (int i = 0; i < frames; ++i) v.push_back(e.next());
  return v;
}

TEST(SynthEnvelope, AttackDecayHoldThenReleasesByItself) {
  SynthEnvelope e = envelope(4, 4, 0.5f, 2, 4);
  // Attack 0 .. 0.75, decay 1 .. 0.625, hold at 0.5 for ages 8..10, then the release by itself
  // falls from 0.5 and reaches exactly 0 at age = release.
  const std::vector<float> want = {0, 0.25f, 0.5f, 0.75f, 1, 0.875f, 0.75f, 0.625f, 0.5f, 0.5f, 0.5f,
                                   0.5f, 0.375f, 0.25f, 0.125f, 0, 0, 0};
  EXPECT_EQ(run(e, static_cast<int>(want.size())), want);
  EXPECT_TRUE(e.ended());
}

TEST(SynthEnvelope, ZeroAttackDecayAndHoldStartAtSustainAndRepeatItOnRelease) {
  SynthEnvelope e = envelope(0, 0, 0.25f, 0, 2);
  EXPECT_EQ(e.next(), 0.25f);
  EXPECT_TRUE(e.released);  // released at once after the first frame
  EXPECT_EQ(e.next(), 0.25f);  // the first released frame repeats the sustain level
  EXPECT_EQ(e.next(), 0.125f);
  EXPECT_FALSE(e.ended());
  EXPECT_EQ(e.next(), 0.0f);  // age = release gives exactly 0
  EXPECT_TRUE(e.ended());     // one frame later it has ended
  EXPECT_EQ(e.next(), 0.0f);
}

TEST(SynthEnvelope, NoteOffDuringAttackReleasesFromTheCurrentLevel) {
  SynthEnvelope e = envelope(10, 10, 1.0f, 100, 4);
  run(e, 5);  // last value 0.4
  e.releaseNow();
  EXPECT_EQ(e.next(), 0.4f);
  EXPECT_EQ(e.next(), f32(0.75 * 0.4f));
  e.releaseNow();  // a second release changes nothing
  EXPECT_EQ(e.age, 2);
}

TEST(SynthEnvelope, ZeroReleaseEndsAtOnceWithoutNaN) {
  SynthEnvelope e = envelope(0, 0, 1.0f, 100, 0);
  run(e, 3);
  e.releaseNow();
  EXPECT_FALSE(e.ended());
  EXPECT_EQ(e.next(), 0.0f);
  EXPECT_TRUE(e.ended());
}

TEST(SynthEnvelope, HoldAgainRestartsTheHoldOnly) {
  SynthEnvelope e = envelope(2, 2, 0.5f, 10, 4);
  run(e, 3);
  e.holdAgain();  // still in the attack/decay: unchanged
  EXPECT_EQ(e.age, 3);
  run(e, 6);
  e.holdAgain();
  EXPECT_EQ(e.age, 4);
  e.releaseNow();
  e.holdAgain();  // a released envelope is not held again
  EXPECT_EQ(e.age, 0);
  EXPECT_TRUE(e.released);
}

// run() goes a segment at a time: in pieces of any size it must give next()'s values and leave
// the same state, also when new parameters leave the age past the hold or the release.
TEST(SynthEnvelope, RunMatchesNextInPieces) {
  struct Case { int attack, decay, hold, release; float sustain; int newHold, newRelease; };
  const Case cases[] = {
      {4, 4, 2, 4, 0.5f, 2, 4}, {0, 0, 0, 0, 0.25f, 0, 0}, {3, 0, 5, 7, 0.8f, 5, 7},
      {0, 6, 0, 3, 0.0f, 0, 3}, {5, 5, 40, 9, 0.6f, 1, 9},  // the hold shrinks below the age
      {2, 2, 3, 30, 0.7f, 3, 2},                              // the release shrinks below the age
  };
  const int pieces[] = {1, 3, 7, 2, 13, 1, 40, 5};
  for (const Case& c : cases) {
    SynthEnvelope a = envelope(c.attack, c.decay, c.sustain, c.hold, c.release);
    SynthEnvelope b = a;
    for (int p = 0; p < 8; ++p) {
      if (p == 4) {  // parameters change in the middle, as a new row sets them
        a.hold = b.hold = c.newHold;
        a.release = b.release = c.newRelease;
      }
      std::vector<float> got(pieces[p]);
      a.run(got.data(), pieces[p]);
      EXPECT_EQ(got, run(b, pieces[p])) << c.attack << " " << c.hold << " piece " << p;
      EXPECT_EQ(a.age, b.age);
      EXPECT_EQ(a.released, b.released);
      EXPECT_EQ(a.value, b.value);
    }
  }
}

// ---------------------------------------------------------------- oscillators and filters

TEST(SynthVoice, OscillatorTable) {
  Lcg lcg;
  struct Case { int wave; double phase; float want; };
  const Case cases[] = {
      {0, 0.3, 0.0f},
      {1, 0.25, f32(sinD(0.25 * static_cast<double>(3.14f) * 2))},
      {1, 1.0, f32(std::sin(static_cast<double>(3.14f) * 2))},  // not quite a full turn
      {2, 0.75, 0.25f}, {2, 3.0, -0.5f},
      {3, 0.49, 1.0f}, {3, 0.5, -1.0f}, {3, 7.9, -1.0f},
      {5, 0.0, -1.0f}, {5, 0.5, 0.0f}, {5, 1.0, 1.0f}, {5, 1.5, 0.0f}, {5, 2.0, -1.0f},
      {6, 0.3, 0.0f}, {255, 0.3, 0.0f},  // bytes past the table are silent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SynthVoice::oscillate(c.wave, c.phase, lcg), c.want) << c.wave << " at " << c.phase;
  }
  EXPECT_EQ(lcg.seed(), 1u);  // no wave but noise draws
  Lcg copy;
  EXPECT_EQ(SynthVoice::oscillate(4, 0.3, lcg), copy.signedDraw());
}

// The run form takes phases two at a time through its own floor: it must give the one-value
// form's bits at integers, halves, just beside them, at 2^52 and past it, and for negative phases.
TEST(SynthVoice, WaveRunMatchesOneValueAtATime) {
  const double big = 4503599627370496.0;  // 2^52
  const std::vector<double> phases = {
      0.0, -0.0, 0.25, 0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), 1.0,
      std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.5, 1.9999999, 2.0, 3.75, 1234567.891,
      big - 0.5, big, big + 1.0, big + 3.0, 1e300, -0.25, -0.5, -1.0, -1.5, -2.5,
      std::nextafter(-1.0, 0.0), -big + 0.5, -big, -(big + 1.0), -1e300, 0.1,
      7.3,  // odd count: the last one goes alone
  };
  for (int wave : {0, 1, 2, 3, 5, 6}) {
    for (float level : {0.0f, 0.3f, 1.0f}) {
      std::vector<double> at = phases;
      std::vector<float> out(phases.size());
      waveRun(wave, at.data(), level, out.data(), static_cast<int>(at.size()));
      for (size_t i = 0; i < phases.size(); ++i) {
        Lcg lcg;
        const float want = f32(static_cast<double>(waveValue(wave, phases[i], lcg)) * level);
        // Bits, so that zeros' signs count and a triangle past the float range gives the same NaN.
        EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(want))
            << wave << " at " << phases[i] << " level " << level;
      }
    }
  }
}

TEST(SynthVoice, CutoffClamping) {
  struct Case { double in; float want; };
  const Case cases[] = {{30000, 22000}, {22000, 22000}, {21999, 21999}, {NAN, 22000}, {INFINITY, 22000},
                        {1000.5, 1000.5f}, {10.5, 10.5f}, {10, 10}, {-500, 10}, {-INFINITY, 10}};
  for (const Case& c : cases) EXPECT_EQ(SynthVoice::clampCutoff(c.in), c.want) << c.in;
}

TEST(Biquad, CoefficientsFollowTheCookbookForEveryType) {
  const double f = 1000.0, q = 0.75;
  const double w = 2 * M_PI * f / 44100, sn = std::sin(w), cs = std::cos(w), a = sn / (2 * q);
  struct Row { int type; double b0, b1, b2; };
  const Row rows[] = {
      {1, (1 - cs) / 2, 1 - cs, (1 - cs) / 2},
      {2, (1 + cs) / 2, -(1 + cs), (1 + cs) / 2},
      {3, sn / 2, 0, -sn / 2},
      {4, a, 0, -a},
      {5, 1, -2 * cs, 1},
      {6, 1 - a, -2 * cs, 1 + a},
  };
  for (const Row& r : rows) {
    Biquad bq;
    bq.y1 = 0.5f;
    bq.x2 = -0.25f;
    bq.setup(r.type, static_cast<float>(f), static_cast<float>(q));
    const double a0 = 1 + a;
    EXPECT_NEAR(bq.c0, r.b0 / a0, 1e-6) << r.type;
    EXPECT_NEAR(bq.c1, r.b1 / a0, 1e-6) << r.type;
    EXPECT_NEAR(bq.c2, r.b2 / a0, 1e-6) << r.type;
    EXPECT_NEAR(bq.c3, -2 * cs / a0, 1e-6) << r.type;
    EXPECT_NEAR(bq.c4, (1 - a) / a0, 1e-6) << r.type;
    EXPECT_EQ(bq.y1, 0.5f);  // the set-up leaves the history alone
    EXPECT_EQ(bq.x2, -0.25f);
  }
}

// The run form computes set-ups in the lanes of vectors of 8, 4 and 2: every type, at cutoffs
// across the range and small and large resonances, must give setup()'s bits, through every width
// and the odd last one.
TEST(Biquad, SetupRunMatchesSetupForEveryType) {
  const float cutoffs[] = {10.0f,   55.5f,   440.0f,  1000.0f,  5512.5f,  11025.0f, 21999.0f,
                           22000.0f, 10.5f,   31.25f,  123.4f,   777.7f,   2500.0f,  3333.3f,
                           8000.0f,  14000.0f, 17500.5f, 19999.0f, 20.0f};
  constexpr int kCount = 19;
  float sine[kCount + 1], cosine[kCount + 1], out[5][kCount + 1];
  for (int k = 0; k < kCount; ++k) {
    sine[k] = sinRounded(Biquad::angle(cutoffs[k]));
    cosine[k] = cosRounded(Biquad::angle(cutoffs[k]));
  }
  sine[kCount] = cosine[kCount] = 0.0f;
  for (int type = 1; type <= 6; ++type) {
    for (float q : {f32(1 / 255.0 * 10.0), 0.75f, 10.0f}) {
      Biquad::setupRun(type, sine, cosine, q, kCount, out[0], kCount + 1);
      for (int k = 0; k < kCount; ++k) {
        Biquad want;
        want.setup(type, cutoffs[k], q);
        const float got[5] = {out[0][k], out[1][k], out[2][k], out[3][k], out[4][k]};
        const float wanted[5] = {want.c0, want.c1, want.c2, want.c3, want.c4};
        for (int m = 0; m < 5; ++m) {
          EXPECT_EQ(std::bit_cast<uint32_t>(got[m]), std::bit_cast<uint32_t>(wanted[m]))
              << "type " << type << " cutoff " << cutoffs[k] << " q " << q << " c" << m;
        }
      }
    }
  }
}

TEST(Biquad, ProcessUsesTheLastTwoInputsAndOutputs) {
  Biquad bq;
  bq.c0 = 0.5f; bq.c1 = 0.25f; bq.c2 = 0.125f; bq.c3 = -0.5f; bq.c4 = 0.25f;
  bq.x1 = 1; bq.x2 = 2; bq.y1 = 4; bq.y2 = 8;
  EXPECT_EQ(bq.process(1.0f), 0.25f + 0.5f + 0.25f + 2.0f - 2.0f);
  EXPECT_EQ(bq.x1, 1.0f);
  EXPECT_EQ(bq.x2, 1.0f);
  EXPECT_EQ(bq.y2, 4.0f);
  EXPECT_EQ(bq.y1, 1.0f);
}

// ---------------------------------------------------------------- the voice

// The 29 parameter bytes of a plain, sustained test sound: one full-level oscillator.
struct Params {
  std::array<uint8_t, 29> b{};
  Params(int wave = 3) {
    b[0] = 1;                        // unison
    b[1] = static_cast<uint8_t>(wave);
    b[2] = 255;                      // level 1
    b[3] = b[6] = b[9] = 128;        // no transposition
    b[11] = 0;                       // no filter
    b[12] = 200;
    b[13] = 100;
    b[16] = 255;                     // sustain 1, attack and decay 0
    b[17] = 254;                     // hold 25 s
    b[18] = 10;
    b[21] = 255;
    b[22] = 254;
    b[23] = 10;
    b[24] = b[26] = 128;
  }
};

class Voice : public ::testing::Test {
 protected:
  Voice() { fillPitchTable(pitch_); }
  SynthVoice make(const Params& p) {
    SynthVoice v(pitch_, lcg_);
    v.applyParameters(p.b.data());
    return v;
  }
  std::vector<float> render(SynthVoice& v, int frames) {
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 0.0f);
    v.renderVoice(buffer.data(), frames, 1.0f);
    return buffer;
  }
  float pitch_[255];
  Lcg lcg_;
};

TEST_F(Voice, CreationDraws96PhasesCopyByCopy) {
  Lcg copy = lcg_;
  SynthVoice v(pitch_, lcg_);
  for (int j = 0; j < 32; ++j) {
    for (int o = 0; o < 3; ++o) EXPECT_EQ(v.phase(o, j), copy.unitDraw());
  }
  EXPECT_EQ(lcg_.seed(), copy.seed());
  EXPECT_TRUE(v.finished());
  EXPECT_TRUE(v.ampEnvelope().ended());
  EXPECT_TRUE(v.filterEnvelope().ended());
}

TEST_F(Voice, FinishedVoiceOnlyAdvancesItsLfo) {
  Params p;
  p.b[25] = 200;
  SynthVoice v = make(p);
  const std::vector<float> out = render(v, 1000);
  EXPECT_EQ(out, std::vector<float>(2000, 0.0f));
  EXPECT_EQ(v.lfoPhase(), 1000 * (200 / 255.0 / 44100.0 * 32.0));
}

TEST_F(Voice, TransposeCrossesOctavesAndOutOfTablePitchesClamp) {
  Params p;
  p.b[3] = 140;  // +12
  p.b[6] = 0;    // -128: far below the table
  p.b[9] = 255;  // +127
  SynthVoice v = make(p);
  v.voiceNote(0x4A);
  EXPECT_EQ(v.increment(0), f32(pitch_[0x5A] * 0.5 / 44100));
  EXPECT_EQ(v.increment(1), f32(pitch_[0] * 0.5 / 44100));
  EXPECT_EQ(v.increment(2), f32(pitch_[0xF5] * 0.5 / 44100));  // k = 12*4 + 10 + 127 = 185
  v.voiceNote(0xFE);
  EXPECT_EQ(v.increment(2), f32(pitch_[254] * 0.5 / 44100));
  EXPECT_EQ(v.increment(0), f32(pitch_[254] * 0.5 / 44100));  // k = 206: index 17*16 + 2
}

TEST_F(Voice, WavesSoundAtHalfThePitchTableValue) {
  // Note 0x4A is 440 in the table: 220 Hz heard, the sine a little lower, the triangle an octave down.
  struct Case { int wave; double hz; };
  for (const Case c : {Case{2, 220}, Case{3, 220}, Case{1, 220 / 1.0005}, Case{5, 110}}) {
    SynthVoice v = make(Params(c.wave));
    v.voiceNote(0x4A);
    const std::vector<float> out = render(v, 44100);
    int rising = 0;
    for (size_t i = 2; i < out.size(); i += 2) rising += out[i - 2] < 0 && out[i] >= 0 ? 1 : 0;
    EXPECT_NEAR(rising, c.hz, 1.01) << c.wave;
  }
}

TEST_F(Voice, SweptCutoffIsClampedBeforeTheSetUp) {
  struct Case { int cutoff, envAmount, lfoAmount; float want; };
  // 21877 + 22050 Hz and 0 - 22050 Hz: the filter is set up at the ends of 10..22000.
  for (const Case c : {Case{254, 254, 128, 22000.0f}, Case{0, 0, 0, 10.0f}}) {
    Params p;
    p.b[11] = 1;
    p.b[12] = static_cast<uint8_t>(c.cutoff);
    p.b[24] = static_cast<uint8_t>(c.envAmount);
    p.b[26] = static_cast<uint8_t>(c.lfoAmount);
    SynthVoice v = make(p);
    v.voiceNote(0x41);
    render(v, 10);
    Biquad want;
    want.setup(1, c.want, v.resonance());
    EXPECT_EQ(v.filter(0).c0, want.c0) << c.want;
    EXPECT_EQ(v.filter(1).c4, want.c4) << c.want;
  }
}

TEST_F(Voice, UnisonPanning) {
  // Spread 0 pans copies hard right, hard left, ...; the last of an odd count is centred.
  struct Case { int count; float spread; };
  for (const Case c : {Case{1, 0}, Case{1, 255}, Case{3, 0}}) {
    Params p;
    p.b[0] = static_cast<uint8_t>(c.count);
    p.b[28] = static_cast<uint8_t>(c.spread);
    SynthVoice v = make(p);
    v.voiceNote(0x41);
    std::array<double, 3> s{};
    for (int j = 0; j < c.count; ++j) s[j] = f32(SynthVoice::oscillate(3, v.phase(0, j), lcg_) / 3.0);
    const std::vector<float> out = render(v, 1);
    if (c.count == 1) {
      EXPECT_EQ(out[0], f32(s[0] * 0.5));
      EXPECT_EQ(out[1], out[0]);
    } else {
      EXPECT_NEAR(out[0], (s[1] + 0.5 * s[2]) / 3, 1e-7);
      EXPECT_NEAR(out[1], (s[0] + 0.5 * s[2]) / 3, 1e-7);
    }
  }
}

// Two voices rendered as a pair give the bytes and the state of the two rendered one after the
// other: blocks across several chunks, the first voice writing and the second adding, filters
// off and on, a lone copy and pairs of copies, and a glide in the second block.
TEST_F(Voice, PairRendersAsTheTwoVoicesOneAfterTheOther) {
  struct Case { int filter; int unison; };
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{2, 2}, Case{5, 3}, Case{6, 4}}) {
    Params p(2);
    p.b[0] = static_cast<uint8_t>(c.unison);
    p.b[4] = 3, p.b[5] = 200, p.b[7] = 5, p.b[8] = 90;  // saw, square and triangle
    p.b[10] = 120;  // detune
    p.b[11] = static_cast<uint8_t>(c.filter);
    p.b[19] = 30, p.b[20] = 40, p.b[25] = 200, p.b[26] = 40;  // the cutoff moves every frame
    p.b[27] = 3;  // glide
    p.b[28] = 70;
    std::array<std::vector<float>, 2> out;
    std::array<std::array<float, 4>, 2> history;
    for (int way = 0; way < 2; ++way) {
      Lcg lcg;
      SynthVoice a(pitch_, lcg);
      SynthVoice b(pitch_, lcg);
      for (SynthVoice* v : {&a, &b}) v->applyParameters(p.b.data());
      a.voiceNote(0x41);
      std::vector<float> early(2 * 100);
      a.renderVoice(early.data(), 100, 1.0f);  // so that the two cutoffs differ
      b.voiceNote(0x27);
      std::vector<float>& buffer = out[way];
      buffer.assign(2 * (600 + 132), 0.5f);
      int at = 0;
      for (const int frames : {600, 132}) {
        float* block = buffer.data() + 2 * at;
        if (way == 0) {
          a.renderVoice(block, frames, 0.75f, true);
          b.renderVoice(block, frames, 0.75f);
        } else {
          ASSERT_TRUE(a.startBlock(frames) && b.startBlock(frames));
          SynthVoice::renderPair(a, b, block, frames, 0.75f, true);
        }
        at += frames;
        b.voiceNote(0x45);  // glides through the second block
      }
      const Biquad& f = b.filter(1);
      history[way] = {f.y1, f.y2, f.c3, a.filter(0).y1};
    }
    for (size_t i = 0; i < out[0].size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(out[1][i]), std::bit_cast<uint32_t>(out[0][i]))
          << "filter " << c.filter << " unison " << c.unison << " sample " << i;
    }
    EXPECT_EQ(history[1], history[0]) << "filter " << c.filter;
  }
}

TEST_F(Voice, NoiseDrawsPerCopyThenOscillatorEvenAtLevelZero) {
  Params p(4);
  p.b[0] = 2;
  p.b[4] = p.b[7] = 4;  // noise on all three oscillators, 2 and 3 at level 0
  p.b[28] = 255;        // every copy centred
  SynthVoice v = make(p);
  v.voiceNote(0x41);
  Lcg copy = lcg_;
  const std::vector<float> out = render(v, 3);
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int j = 0; j < 2; ++j) {
      const float o1 = copy.signedDraw();
      copy.next();
      copy.next();
      sum = f32(f32(o1 / 3.0) * 0.5 + sum);
    }
    EXPECT_EQ(out[2 * i], f32(sum / 2)) << i;
  }
  EXPECT_EQ(lcg_.seed(), copy.seed());  // 3 frames x 2 copies x 3 oscillators
}

TEST_F(Voice, GlideReachesItsTargetAfterG510FramesAndStops) {
  Params p;
  p.b[27] = 2;
  SynthVoice v = make(p);
  v.voiceNote(0x41);  // the voice had ended: a fresh start at the note's pitch
  EXPECT_EQ(v.glideRemaining(), 0);
  EXPECT_EQ(v.increment(0), f32(pitch_[0x41] * 0.5 / 44100));
  render(v, 100);
  v.voiceNote(0x51);
  EXPECT_EQ(v.glideRemaining(), 1020);
  const float target = f32(pitch_[0x51] * 0.5 / 44100);
  render(v, 1019);
  EXPECT_LT(v.increment(0), target * (1 - 1.0 / 4080));  // one step of target / 2040 to go
  render(v, 1);
  EXPECT_EQ(v.glideRemaining(), 0);
  EXPECT_NEAR(v.increment(0), target, target * 1e-4);
  const float reached = v.increment(0);
  render(v, 500);
  EXPECT_EQ(v.increment(0), reached);
  EXPECT_FALSE(v.ampEnvelope().released);
}

TEST_F(Voice, GlideOnAnEndedVoiceStartsAfresh) {
  Params p;
  p.b[11] = 1;
  p.b[17] = 0;  // hold 0, release 10 x 441 frames
  p.b[27] = 5;
  SynthVoice v = make(p);
  v.voiceNote(0x41);
  render(v, 6000);  // sustain, release and end
  render(v, 10);
  EXPECT_TRUE(v.finished());
  EXPECT_NE(v.filter(0).c0, 0.0f);
  EXPECT_NE(v.filter(1).c0, 0.0f);
  v.voiceNote(0x45);
  EXPECT_FALSE(v.finished());
  EXPECT_EQ(v.glideRemaining(), 0);
  EXPECT_EQ(v.increment(0), f32(pitch_[0x45] * 0.5 / 44100));
  EXPECT_EQ(v.filter(0).c0, 0.0f);
  EXPECT_EQ(v.filter(1).c0, 0.0f);
  EXPECT_FALSE(v.ampEnvelope().released);
  EXPECT_EQ(v.ampEnvelope().age, 0);
}

TEST_F(Voice, EndedAmplitudeEnvelopeFinishesTheVoiceAtTheNextBlock) {
  Params p;
  p.b[17] = 0;
  p.b[18] = 0;  // release 0: the envelope ends at once
  p.b[25] = 100;
  SynthVoice v = make(p);
  v.voiceNote(0x41);
  const std::vector<float> out = render(v, 4);
  EXPECT_NE(out[0], 0.0f);                 // the sustain frame
  EXPECT_EQ(out[2], 0.0f);                 // then 0 at once, no NaN
  EXPECT_TRUE(v.ampEnvelope().ended());
  EXPECT_FALSE(v.finished());
  const double lfo = v.lfoPhase();
  render(v, 4);
  EXPECT_TRUE(v.finished());
  EXPECT_EQ(v.lfoPhase(), lfo + 4 * (100 / 255.0 / 44100.0 * 32.0));
}

// Bytes outside the data model: each plays a defined, finite sound (or silence).
TEST_F(Voice, OddBytesGiveFiniteDefinedOutput) {
  auto play = [&](const Params& p, int note = 0x41) {
    Lcg saved = lcg_;
    SynthVoice v = make(p);
    v.voiceNote(note);
    std::vector<float> out = render(v, 3000);
    lcg_ = saved;
    for (float x : out) EXPECT_TRUE(std::isfinite(x));
    return out;
  };
  Params lowpass;
  lowpass.b[11] = 1;
  EXPECT_NE(play(lowpass), std::vector<float>(6000, 0.0f));
  Params unison0 = lowpass, unison1 = lowpass;
  unison0.b[0] = 0;
  EXPECT_EQ(play(unison0), play(unison1));  // unison 0 plays as 1
  Params unison200 = lowpass, unison32 = lowpass;
  unison200.b[0] = 200;
  unison32.b[0] = 32;
  EXPECT_EQ(play(unison200), play(unison32));  // counts above 32 play 32
  for (int type = 1; type <= 6; ++type) {
    Params res0 = lowpass, res1 = lowpass;
    res0.b[11] = res1.b[11] = static_cast<uint8_t>(type);
    res0.b[13] = 0;
    res1.b[13] = 1;
    EXPECT_EQ(play(res0), play(res1)) << type;  // resonance 0 plays as byte 1
  }
  Params type7 = lowpass, type0 = lowpass;
  type7.b[11] = 7;
  type0.b[11] = 0;
  EXPECT_EQ(play(type7), play(type0));  // filter types past the table bypass
  Params wave9(9);
  EXPECT_EQ(play(wave9), std::vector<float>(6000, 0.0f));  // waveforms past the table are silent
  Params high = lowpass;
  high.b[3] = 255;
  play(high, 0xFE);  // pitch index clamped to 254
  Params zeroRelease = lowpass;
  zeroRelease.b[17] = 0;
  zeroRelease.b[18] = 0;
  play(zeroRelease);
}

// Any parameter bytes and any notes: the output stays finite (a fixed pseudo-random sweep).
TEST_F(Voice, EveryByteCombinationTriedStaysFinite) {
  Lcg bytes;
  bytes.setSeed(12345);
  for (int trial = 0; trial < 150; ++trial) {
    Params p;
    for (uint8_t& b : p.b) b = static_cast<uint8_t>(bytes.next() & 255);
    p.b[0] &= 7;  // keep the sweep quick; counts past 32 are covered above
    p.b[17] &= 3;
    SynthVoice v = make(p);
    v.voiceNote(bytes.next() % 255);
    std::vector<float> out = render(v, 3000);
    v.voiceNote(bytes.next() % 255);
    const std::vector<float> more = render(v, 3000);
    out.insert(out.end(), more.begin(), more.end());
    v.voiceNote(255);
    const std::vector<float> tail = render(v, 3000);
    out.insert(out.end(), tail.begin(), tail.end());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << "trial " << trial << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace lanterns
