// The clock-skew stage through the exported functions, as a host uses them:
// result codes, the untouched default path, and an echo whose clock drifts
// against the reference's, removed with the skew set by hand and tracked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "control_stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace preproc_test {
namespace {

TamvoxPreProcStatistics Read(PreProcHandle* handle) {
  TamvoxPreProcStatistics s{};
  EXPECT_EQ(TamvoxPreProcGetStatistics(handle, &s, sizeof s), PreProcOk);
  return s;
}

TEST(ClockSkewControl, ResultCodes) {
  EXPECT_EQ(TamvoxPreProcSetClockSkew(nullptr, 0.0f), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetSkewTracking(nullptr, 1), PreProcInvalidArgument);
  Stream bad(9, 1);
  PreProcHandle* notReady = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&notReady, &bad.desc), PreProcCreationFailed);
  EXPECT_EQ(TamvoxPreProcSetClockSkew(notReady, 10.0f), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetSkewTracking(notReady, 1), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcRelease(notReady), PreProcOk);

  Handle h(1, 1);
  for (float ppm : {1000.0f, -1000.0f, 0.5f}) {
    EXPECT_EQ(TamvoxPreProcSetClockSkew(h.handle, ppm), PreProcOk) << ppm;
    EXPECT_EQ(Read(h.handle).clock_skew_ppm, ppm);
  }
  for (float ppm :
       {1000.1f, -1000.1f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(TamvoxPreProcSetClockSkew(h.handle, ppm), PreProcInvalidArgument) << ppm;
    EXPECT_EQ(Read(h.handle).clock_skew_ppm, 0.5f) << "a refused skew changes nothing";
  }

  EXPECT_EQ(TamvoxPreProcSetSkewTracking(h.handle, 3), PreProcOk);
  TamvoxPreProcStatistics s = Read(h.handle);
  EXPECT_EQ(s.skew_tracking, 1u);
  EXPECT_TRUE(std::isnan(s.clock_skew_estimate_ppm));
  EXPECT_EQ(s.clock_skew_ppm, 0.5f) << "tracking starts from the skew set";
  // A refused skew leaves tracking on; a fixed one stops it.
  EXPECT_EQ(TamvoxPreProcSetClockSkew(h.handle, 2000.0f), PreProcInvalidArgument);
  EXPECT_EQ(Read(h.handle).skew_tracking, 1u);
  EXPECT_EQ(TamvoxPreProcSetClockSkew(h.handle, -20.0f), PreProcOk);
  s = Read(h.handle);
  EXPECT_EQ(s.skew_tracking, 0u);
  EXPECT_EQ(s.clock_skew_ppm, -20.0f);
  EXPECT_TRUE(std::isnan(s.clock_skew_estimate_ppm));
}

TEST(ClockSkewControl, SkewZeroAndTrackingOffLeaveTheOutputAlone) {
  const Signal input = EchoInput(2, 2, 300, 3);
  Handle fresh(2, 2);
  const Signal expected = fresh.Run(input, 0, 300);
  Handle touched(2, 2);
  ASSERT_EQ(TamvoxPreProcSetClockSkew(touched.handle, 300.0f), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetSkewTracking(touched.handle, 1), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetClockSkew(touched.handle, 0.0f), PreProcOk);
  EXPECT_EQ(touched.Run(input, 0, 300), expected);
}

// A band-limited far end (noise below 4 kHz with a syllable-rate envelope
// and pauses), given to the canceller as the reference; the capture holds its
// echo through a small room after 10 ms, as a capture clock sees it that
// runs `ppm` slow against the reference's: reference position m (1 + skew)
// at capture sample m, evaluated with a long windowed sinc.
Signal DriftingEcho(std::size_t frames, double ppm, unsigned seed) {
  const std::size_t n = frames * kFrame;
  const double skew = ppm * 1e-6;
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> far(n + 64);
  double a = 0.0, b = 0.0;
  for (std::size_t i = 0; i < far.size(); ++i) {
    a += 0.45 * (gauss(rng) - a);
    b += 0.45 * (a - b);
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) *
                            (std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.0);
    far[i] = 9000.0 * b * envelope;
  }
  const auto at = [&](double position) {
    const long whole = static_cast<long>(std::floor(position));
    double sum = 0.0;
    for (long k = whole - 31; k <= whole + 32; ++k) {
      if (k < 0 || k >= static_cast<long>(far.size())) continue;
      const double t = position - static_cast<double>(k);
      const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / 33.0);
      sum += far[static_cast<std::size_t>(k)] * sinc * window;
    }
    return sum;
  };
  std::vector<double> heard(n);
  for (std::size_t m = 0; m < n; ++m) heard[m] = at(static_cast<double>(m) * (1.0 + skew));
  std::vector<double> room(320, 0.0);
  room[0] = 0.5;
  for (std::size_t k = 3; k < room.size(); k += 3) {
    room[k] = 0.08 * std::exp(-static_cast<double>(k) / 60.0) * (gauss(rng) > 0 ? 1 : -1);
  }
  constexpr std::size_t kDelay = 160;
  Signal capture(n), reference(n);
  for (std::size_t i = 0; i < n; ++i) {
    double echo = 0.0;
    for (std::size_t k = 0; k < room.size() && i >= kDelay + k; ++k) {
      echo += room[k] * heard[i - kDelay - k];
    }
    reference[i] = static_cast<std::int16_t>(std::lround(far[i]));
    capture[i] = static_cast<std::int16_t>(std::lround(echo + 3.0 * gauss(rng)));
  }
  return Interleave({capture}, {reference});
}

double ReductionDb(const Signal& input, const Signal& output, std::size_t fromFrame) {
  double in = 0.0, out = 0.0;
  for (std::size_t i = fromFrame * kFrame; i < output.size(); ++i) {
    in += static_cast<double>(input[2 * i]) * input[2 * i];
    out += static_cast<double>(output[i]) * output[i];
  }
  return 10.0 * std::log10(in / out);
}

class DriftingEchoTest : public ::testing::TestWithParam<double> {};

// Over 30 s the echo moves by 96 samples at 200 ppm (24 at 50 ppm): the
// canceller alone chases it; with the skew set it stays put, and tracked it
// comes close.
TEST_P(DriftingEchoTest, SkewSetOrTrackedKeepsTheEchoInPlace) {
  const double ppm = GetParam();
  constexpr std::size_t kFrames = 3000;
  constexpr std::size_t kMeasureFrom = 2000;  // the last 10 s
  const Signal input = DriftingEcho(kFrames, ppm, 17);

  Handle none(1, 1);
  const double without = ReductionDb(input, none.Run(input, 0, kFrames), kMeasureFrom);
  Handle fixed(1, 1);
  ASSERT_EQ(TamvoxPreProcSetClockSkew(fixed.handle, static_cast<float>(ppm)), PreProcOk);
  const double byHand = ReductionDb(input, fixed.Run(input, 0, kFrames), kMeasureFrom);
  Handle tracked(1, 1);
  ASSERT_EQ(TamvoxPreProcSetSkewTracking(tracked.handle, 1), PreProcOk);
  const double tracking = ReductionDb(input, tracked.Run(input, 0, kFrames), kMeasureFrom);
  const TamvoxPreProcStatistics s = Read(tracked.handle);
  std::printf("%.0f ppm: without %.1f dB, set %.1f dB, tracked %.1f dB (%.1f ppm)\n", ppm, without,
              byHand, tracking, s.clock_skew_estimate_ppm);

  EXPECT_NEAR(s.clock_skew_estimate_ppm, ppm, 10.0);
  EXPECT_EQ(s.clock_skew_ppm, s.clock_skew_estimate_ppm);
  EXPECT_GT(byHand, without + 6.0);
  // The filters that chased the echo until the estimate locked (about 5 s)
  // take longer to settle: about 3.5 dB short of the set skew's after 30 s.
  EXPECT_GT(tracking, byHand - 6.0);
}

// Two capture and two reference channels: every reference is resampled and
// every channel's filters follow the resampler's jumps. The reference clock
// runs slow, so the echo drifts later (144 samples over 30 s) and stays
// causal.
TEST(ClockSkewControl, EveryChannelFollowsTheSkew) {
  constexpr std::size_t kFrames = 3000;
  const Signal mono = DriftingEcho(kFrames, -300.0, 29);
  Signal capture(kFrames * kFrame), reference(kFrames * kFrame);
  for (std::size_t i = 0; i < capture.size(); ++i) {
    capture[i] = mono[2 * i];
    reference[i] = mono[2 * i + 1];
  }
  const Signal input = Interleave({capture, capture}, {reference, reference});
  auto reduction = [&](const Signal& output) {
    double in = 0.0, out = 0.0;
    for (std::size_t i = 2000 * kFrame; i < output.size(); ++i) {
      in += static_cast<double>(capture[i]) * capture[i];
      out += static_cast<double>(output[i]) * output[i];
    }
    return 10.0 * std::log10(in / out);
  };
  Handle none(2, 2);
  const double without = reduction(none.Run(input, 0, kFrames));
  Handle tracked(2, 2);
  ASSERT_EQ(TamvoxPreProcSetSkewTracking(tracked.handle, 1), PreProcOk);
  const double tracking = reduction(tracked.Run(input, 0, kFrames));
  EXPECT_NEAR(Read(tracked.handle).clock_skew_estimate_ppm, -300.0, 15.0);
  EXPECT_GT(tracking, without + 10.0) << "without " << without << " dB";
}

TEST(ClockSkewControl, ResetEqualsAFreshHandleWithTheSameSettings) {
  constexpr std::size_t kFrames = 600;
  const Signal input = DriftingEcho(kFrames, 300.0, 23);
  for (const bool tracking : {false, true}) {
    Handle used(1, 1);
    ASSERT_EQ(TamvoxPreProcSetClockSkew(used.handle, 300.0f), PreProcOk);
    ASSERT_EQ(TamvoxPreProcSetSkewTracking(used.handle, tracking ? 1 : 0), PreProcOk);
    used.Run(input, 0, kFrames);
    ASSERT_EQ(TamvoxPreProcReset(used.handle), PreProcOk);
    const TamvoxPreProcStatistics s = Read(used.handle);
    EXPECT_TRUE(std::isnan(s.clock_skew_estimate_ppm));
    // A tracked skew starts again from 0, a set one stays.
    EXPECT_EQ(s.clock_skew_ppm, tracking ? 0.0f : 300.0f);

    Handle fresh(1, 1);
    ASSERT_EQ(TamvoxPreProcSetClockSkew(fresh.handle, tracking ? 0.0f : 300.0f), PreProcOk);
    ASSERT_EQ(TamvoxPreProcSetSkewTracking(fresh.handle, tracking ? 1 : 0), PreProcOk);
    EXPECT_EQ(used.Run(input, 0, kFrames), fresh.Run(input, 0, kFrames)) << "tracking " << tracking;
  }
}

INSTANTIATE_TEST_SUITE_P(Skews, DriftingEchoTest, ::testing::Values(200.0, -200.0, 50.0));

}  // namespace
}  // namespace preproc_test
