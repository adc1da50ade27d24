// The residual-echo suppressor behind the echo canceller on generated
// speech-like echo, near-end talk and background noise. Bounds were measured
// on these fixtures (see docs/suppressor.md for the evaluation figures).
#include "suppressor/suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "interface/preproc_handle.h"
#include "tamvox/preproc.h"

namespace tamvox::suppressor {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = kFrameSamples;
constexpr int kCancellerDelay = kCaptureAlignment;

using Signal = std::vector<float>;

// Voiced syllables: harmonics of a drifting pitch under a raised-cosine
// envelope, 180 ms on and 90 ms off, normalised to `dbfs` RMS while voiced.
Signal Talker(double seconds, float pitch, float dbfs, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const int n = static_cast<int>(seconds * kRate);
  Signal x(n, 0.0f);
  const int on = kRate * 18 / 100;
  const int period = kRate * 27 / 100;
  double phase = 0.0;
  std::vector<float> amplitude(40);
  for (int start = 0; start < n; start += period) {
    for (float& a : amplitude) a = u(rng);
    const float f0 = pitch * (0.9f + 0.2f * u(rng));
    for (int t = 0; t < on && start + t < n; ++t) {
      phase += 2.0 * std::numbers::pi * f0 / kRate;
      const double envelope = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / on);
      double v = 0.0;
      for (int h = 1; h * f0 < 4000.0f && h <= 40; ++h) {
        v += amplitude[h - 1] / h * std::sin(h * phase);
      }
      x[start + t] = static_cast<float>(envelope * v);
    }
  }
  double sum = 0.0;
  int voiced = 0;
  for (float v : x) {
    if (v != 0.0f) {
      sum += static_cast<double>(v) * v;
      ++voiced;
    }
  }
  const float gain = std::pow(10.0f, dbfs / 20.0f) / static_cast<float>(std::sqrt(sum / voiced));
  for (float& v : x) v *= gain;
  return x;
}

Signal Noise(int n, float dbfs, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, std::pow(10.0f, dbfs / 20.0f));
  Signal x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

// 150 ms room: direct path after 3 ms, a diffuse tail decaying with 25 ms
// that holds half the direct energy.
Signal Room(unsigned seed = 11, int direct_ms = 3) {
  const int length = kRate * 150 / 1000;
  Signal h(length, 0.0f);
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 0.025f);
  const int direct = kRate * direct_ms / 1000;
  h[direct] = 0.5f;
  for (int t = direct + 16; t < length; ++t) {
    h[t] = dist(rng) * std::exp(-static_cast<float>(t - direct) / (0.025f * kRate));
  }
  return h;
}

Signal Convolve(const Signal& x, const Signal& h) {
  Signal y(x.size(), 0.0f);
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (x[t] == 0.0f) continue;
    for (std::size_t k = 0; k < h.size() && t + k < y.size(); ++k) y[t + k] += x[t] * h[k];
  }
  return y;
}

Signal Add(const Signal& a, const Signal& b) {
  Signal y(a.size());
  for (std::size_t t = 0; t < a.size(); ++t) y[t] = a[t] + b[t];
  return y;
}

// Frames through the canceller (default parameters, through the handle's
// module as the frame loop drives it) and then the suppressor at `level`.
Signal Cancel(const Signal& mic, const Signal& reference, int level) {
  PreProcWaveFormat input{1, 2, 16000, 64000, 4, 16, 0};
  PreProcWaveFormat output{1, 1, 16000, 32000, 2, 16, 0};
  PreProcStreamDesc description{};
  description.inputFormat = &input;
  description.outputFormat = &output;
  description.captureChannels = 1;
  description.framesPerCall = 1;
  description.validationWord = 1;
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &description), PreProcOk);
  SuppressorState* state = create_suppressor();
  EXPECT_NE(state, nullptr);
  EXPECT_TRUE(set_suppression_level(state, level));
  const std::size_t frames = mic.size() / kFrame;
  Signal out(frames * kFrame);
  for (std::size_t f = 0; f < frames; ++f) {
    int count = 0;
    handle->module->Process(&mic[f * kFrame], &reference[f * kFrame], &out[f * kFrame], &count);
    if (suppressor_running(state)) {
      suppress_frame(state, &out[f * kFrame], &mic[f * kFrame], 1, &reference[f * kFrame], 1);
    }
  }
  release_suppressor(state);
  TamvoxPreProcRelease(handle);
  return out;
}

int DelayOf(int level) {
  return kCancellerDelay + (level > 0 ? kAddedDelay : 0);
}

double Energy(const Signal& x, std::size_t begin, std::size_t end, std::size_t shift = 0) {
  double sum = 0.0;
  for (std::size_t t = begin; t < end && t + shift < x.size(); ++t) {
    sum += static_cast<double>(x[t + shift]) * x[t + shift];
  }
  return sum;
}

double Db(double ratio) {
  return 10.0 * std::log10(ratio);
}

// Gain of `part` in `out` (out taken `shift` samples later), by least
// squares over [begin, end).
double GainDb(const Signal& out, const Signal& part, std::size_t begin, std::size_t end,
              std::size_t shift) {
  double cross = 0.0;
  double power = 0.0;
  for (std::size_t t = begin; t < end; ++t) {
    cross += static_cast<double>(part[t]) * out[t + shift];
    power += static_cast<double>(part[t]) * part[t];
  }
  return 20.0 * std::log10(cross / power);
}

struct Scene {
  Signal far, echo, near, noise, mic;
  std::size_t talk_begin, talk_end;  // double talk
};

// 12 s of far end; the near end talks from 7 to 10 s.
Scene BuildScene(bool with_near, float noise_dbfs = -66.0f) {
  Scene s;
  const double seconds = 12.0;
  s.far = Talker(seconds, 120.0f, -24.0f, 1);
  s.echo = Convolve(s.far, Room());
  s.near.assign(s.far.size(), 0.0f);
  s.talk_begin = 7 * kRate;
  s.talk_end = 10 * kRate;
  if (with_near) {
    const Signal talk = Talker(3.0, 210.0f, -30.0f, 2);
    std::copy(talk.begin(), talk.end(), s.near.begin() + static_cast<std::ptrdiff_t>(s.talk_begin));
  }
  s.noise = Noise(static_cast<int>(s.far.size()), noise_dbfs, 3);
  s.mic = Add(Add(s.echo, s.near), s.noise);
  return s;
}

// Echo reduction over the far-end-only stretch 3..7 s and 10.5..12 s.
double Erle(const Scene& s, const Signal& out, int level) {
  const std::size_t d = static_cast<std::size_t>(DelayOf(level));
  const std::size_t end = out.size() - d;
  const double mic = Energy(s.mic, 3 * kRate, 7 * kRate) + Energy(s.mic, 21 * kRate / 2, end);
  const double o = Energy(out, 3 * kRate, 7 * kRate, d) + Energy(out, 21 * kRate / 2, end, d);
  return Db(mic / o);
}

TEST(SuppressorLevels, LevelZeroNeedsNoCallAndChangesNothing) {
  SuppressorState* state = create_suppressor();
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(suppressor_running(state));
  EXPECT_EQ(suppressor_delay(state), 0);
  Signal frame = Noise(kFrame, -20.0f, 5);
  const Signal before = frame;
  suppress_frame(state, frame.data(), frame.data(), 1, nullptr, 0);
  EXPECT_EQ(std::memcmp(frame.data(), before.data(), sizeof(float) * kFrame), 0);
  EXPECT_FALSE(set_suppression_level(state, 4));
  EXPECT_FALSE(set_suppression_level(state, -1));
  EXPECT_EQ(suppression_level(state), 0);
  EXPECT_TRUE(set_suppression_level(state, 2));
  EXPECT_TRUE(suppressor_running(state));
  EXPECT_EQ(suppressor_delay(state), kAddedDelay);
  release_suppressor(state);
  release_suppressor(nullptr);
}

// Without an echo estimate or a far end every gain is 1: the stage is a pure
// delay, and the delay it reports is the one measured.
TEST(SuppressorLevels, WithoutEchoTheStageIsItsReportedDelay) {
  for (int level = 1; level <= kMaxLevel; ++level) {
    SuppressorState* state = create_suppressor();
    ASSERT_NE(state, nullptr);
    set_suppression_level(state, level);
    const Signal in = Noise(40 * kFrame, -20.0f, 9);
    Signal out = in;
    for (int f = 0; f < 40; ++f) suppress_frame(state, &out[f * kFrame], nullptr, 1, nullptr, 0);
    const int reported = suppressor_delay(state);
    // The first two frames are the switch-on fades.
    int best = -1;
    double best_cross = 0.0;
    for (int d = 0; d <= 400; ++d) {
      double cross = 0.0;
      for (int t = 3 * kFrame; t < 40 * kFrame; ++t)
        cross += static_cast<double>(out[t]) * in[t - d];
      if (cross > best_cross) {
        best_cross = cross;
        best = d;
      }
    }
    EXPECT_EQ(best, reported) << "level " << level;
    for (int t = 3 * kFrame; t < 40 * kFrame; ++t) {
      ASSERT_NEAR(out[t], in[t - reported], 1e-6f) << "level " << level << " sample " << t;
    }
    release_suppressor(state);
  }
}

TEST(SuppressorEcho, EchoOnlyIsReducedBeyondTheLinearStage) {
  const Scene s = BuildScene(false);
  const double linear = Erle(s, Cancel(s.mic, s.far, 0), 0);
  const double moderate = Erle(s, Cancel(s.mic, s.far, 1), 1);
  const double strong = Erle(s, Cancel(s.mic, s.far, 2), 2);
  // Measured: linear 19.3, level 1 32.8, level 2 44.6 dB.
  EXPECT_GT(moderate, linear + 10.0);
  EXPECT_GT(strong, linear + 22.0);
}

TEST(SuppressorEcho, NearEndAloneIsUnchanged) {
  const Scene s = BuildScene(true);
  const Signal silent(s.far.size(), 0.0f);
  const Signal mic = Add(s.near, s.noise);
  for (int level = 1; level <= kMaxLevel; ++level) {
    const Signal out = Cancel(mic, silent, level);
    const double gain = GainDb(out, s.near, s.talk_begin, s.talk_end, DelayOf(level));
    // Measured: -0.0007 dB at every level.
    EXPECT_NEAR(gain, 0.0, 0.1) << "level " << level;
  }
}

TEST(SuppressorEcho, DoubleTalkKeepsTheNearEnd) {
  const Scene s = BuildScene(true);
  for (int level = 1; level <= kMaxLevel; ++level) {
    const Signal out = Cancel(s.mic, s.far, level);
    const double gain = GainDb(out, s.near, s.talk_begin, s.talk_end, DelayOf(level));
    // Measured: -0.03 dB at every level (-0.29, -0.36, -0.36 dB when
    // double-talk hops took the whole envelope estimate as residual echo).
    EXPECT_GT(gain, -0.5) << "level " << level;
  }
}

// Where the linear stage has not converged its echo estimate may be far from
// the echo, and a talker must not be cut by it: a stream that starts in
// double talk (the talker from 0 to 3 s), and an echo 124 ms late, beyond
// the filters' reach (the talker from 7 to 10 s).
TEST(SuppressorEcho, TalkerIsKeptWhereTheLinearStageHasNotConverged) {
  struct Case {
    const char* name;
    double talk_from_s;
    int direct_ms;
  };
  for (const Case c :
       {Case{"double talk from the start", 0.0, 3}, Case{"echo beyond reach", 7.0, 124}}) {
    Scene s = BuildScene(false);
    s.echo = Convolve(s.far, Room(11, c.direct_ms));
    const Signal talk = Talker(3.0, 210.0f, -30.0f, 2);
    s.talk_begin = static_cast<std::size_t>(c.talk_from_s * kRate);
    s.talk_end = s.talk_begin + talk.size();
    std::copy(talk.begin(), talk.end(), s.near.begin() + static_cast<std::ptrdiff_t>(s.talk_begin));
    s.mic = Add(Add(s.echo, s.near), s.noise);
    const double linear =
        GainDb(Cancel(s.mic, s.far, 0), s.near, s.talk_begin, s.talk_end, DelayOf(0));
    for (int level = 1; level <= kMaxLevel; ++level) {
      const Signal out = Cancel(s.mic, s.far, level);
      const double gain = GainDb(out, s.near, s.talk_begin, s.talk_end, DelayOf(level));
      // Measured (the stage's own share): from the start -0.3 dB, beyond
      // reach -0.5 dB at every level; without backing off -0.8 to -0.9 and
      // -2.4 to -2.7 dB.
      EXPECT_GT(gain - linear, -0.65) << c.name << ", level " << level;
    }
  }
}

// A background above what is left of the echo, so that the output of the
// echo-only stretch is the background the comfort noise stands in for.
TEST(SuppressorEcho, ComfortNoiseFillsAtTheBackgroundLevel) {
  const Scene s = BuildScene(false, -50.0f);
  const std::size_t d = static_cast<std::size_t>(DelayOf(3));
  const Signal out = Cancel(s.mic, s.far, 3);
  const double background = Energy(s.noise, 3 * kRate, 7 * kRate);
  const double filled = Energy(out, 3 * kRate, 7 * kRate, d);
  // Measured: +0.5 dB.
  EXPECT_NEAR(Db(filled / background), 0.0, 2.0);
}

// Two identical capture channels average to the one: the same output.
TEST(SuppressorEcho, SeveralCaptureChannelsUseTheirMean) {
  const Scene s = BuildScene(true);
  SuppressorState* one = create_suppressor();
  SuppressorState* two = create_suppressor();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  set_suppression_level(one, 2);
  set_suppression_level(two, 2);
  Signal residual = Noise(200 * kFrame, -40.0f, 4);
  Signal a = residual, b = residual;
  Signal pair(2 * kFrame);
  for (int f = 0; f < 200; ++f) {
    const float* mic = &s.mic[static_cast<std::size_t>(f) * kFrame];
    for (int t = 0; t < kFrame; ++t) pair[2 * t] = pair[2 * t + 1] = mic[t];
    suppress_frame(one, &a[f * kFrame], mic, 1, &s.far[f * kFrame], 1);
    suppress_frame(two, &b[f * kFrame], pair.data(), 2, &s.far[f * kFrame], 1);
  }
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0);
  release_suppressor(one);
  release_suppressor(two);
}

// The room changes at 6 s (another response, the direct path 2 ms later):
// the canceller's filters no longer fit, and what they leave is echo the
// estimate predicts, not a talker. Echo reduction over the 2 s after the
// change.
TEST(SuppressorEcho, EchoAfterAPathChangeIsSuppressed) {
  Scene s = BuildScene(false);
  const Signal before = Convolve(s.far, Room(11, 3));
  const Signal after = Convolve(s.far, Room(29, 5));
  const std::size_t change = 6 * kRate;
  for (std::size_t t = 0; t < s.mic.size(); ++t) {
    s.mic[t] = (t < change ? before[t] : after[t]) + s.noise[t];
  }
  const auto erle_after_change = [&](int level) {
    const Signal out = Cancel(s.mic, s.far, level);
    const std::size_t d = static_cast<std::size_t>(DelayOf(level));
    return Db(Energy(s.mic, change, change + 2 * kRate) /
              Energy(out, change, change + 2 * kRate, d));
  };
  const double linear = erle_after_change(0);
  const double strong = erle_after_change(2);
  // Measured: linear -1.2, level 2 17.6 dB; 3.4 dB when the residual's
  // coherence with the estimate is not asked and it is taken for a talker.
  EXPECT_GT(strong, linear + 12.0);
}

// A non-finite frame gives finite output, and the stage then runs as a fresh
// one started on the next frame.
TEST(SuppressorRecovery, NonFiniteInputRecovers) {
  const Scene s = BuildScene(true);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};
  for (float value : bad) {
    for (bool in_capture : {false, true}) {
      SuppressorState* state = create_suppressor();
      SuppressorState* fresh = create_suppressor();
      ASSERT_NE(state, nullptr);
      ASSERT_NE(fresh, nullptr);
      set_suppression_level(state, 3);
      set_suppression_level(fresh, 3);
      Signal residual = Noise(120 * kFrame, -40.0f, 6);
      Signal mic(s.mic.begin(), s.mic.begin() + 120 * kFrame);
      Signal a = residual, b = residual;
      const int hit = 50;
      (in_capture ? mic : a)[hit * kFrame + 17] = value;
      for (int f = 0; f < 120; ++f) {
        suppress_frame(state, &a[f * kFrame], &mic[f * kFrame], 1, &s.far[f * kFrame], 1);
        if (f > hit) {
          suppress_frame(fresh, &b[f * kFrame], &mic[f * kFrame], 1, &s.far[f * kFrame], 1);
        }
      }
      for (float v : a) ASSERT_TRUE(std::isfinite(v));
      // The fresh stage's first two frames are its switch-on fades.
      const std::size_t from = static_cast<std::size_t>(hit + 3) * kFrame;
      EXPECT_EQ(std::memcmp(&a[from], &b[from], sizeof(float) * (a.size() - from)), 0)
          << "value " << value << (in_capture ? " in the capture" : " in the output");
      release_suppressor(state);
      release_suppressor(fresh);
    }
  }
}

// Switching levels, to and from 0 included, never makes the output jump by
// more than the signal itself moves between two samples, plus a margin.
TEST(SuppressorLevels, LevelChangesAreClickFree) {
  const Scene s = BuildScene(true);
  const int levels[] = {0, 1, 2, 3, 2, 0, 3, 1, 0, 2};
  const int frames_per_level = 40;
  const int frames = frames_per_level * static_cast<int>(std::size(levels));
  // A loud low tone in the canceller's output, over the echo scene; not a whole
  // number of periods in the stage's delay, so that a switch without a fade
  // shows.
  Signal residual(static_cast<std::size_t>(frames) * kFrame);
  for (std::size_t t = 0; t < residual.size(); ++t) {
    residual[t] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 290.0 * t / kRate));
  }
  const float tone_step = 0.3f * 2.0f * std::numbers::pi_v<float> * 290.0f / kRate;
  SuppressorState* state = create_suppressor();
  ASSERT_NE(state, nullptr);
  Signal out = residual;
  for (int f = 0; f < frames; ++f) {
    set_suppression_level(state, levels[f / frames_per_level]);
    if (suppressor_running(state)) {
      suppress_frame(state, &out[f * kFrame], &s.mic[f * kFrame], 1, &s.far[f * kFrame], 1);
    }
  }
  float largest = 0.0f;
  for (std::size_t t = 1; t < out.size(); ++t)
    largest = std::max(largest, std::fabs(out[t] - out[t - 1]));
  // Measured: 0.037 against the tone's own 0.034.
  EXPECT_LT(largest, 1.5f * tone_step);
  release_suppressor(state);
}

}  // namespace
}  // namespace tamvox::suppressor
