// When tracking moves the delay: only for a direct path outside the filters'
// reach as the canceller sees it, never while the canceller already removes
// the echo, and by whole hops that it reports for the filters to follow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "reference_delay/reference_delay.h"

namespace tamvox {
namespace {

constexpr int kFrame = 160;
constexpr std::uint32_t kReach = 1088;  // 136 taps of 8 samples

// A far end with a syllable-rate envelope and its echo `delay` samples late,
// as 16-bit mono capture and reference frames.
struct Echo {
  std::vector<std::int16_t> capture, reference;
};

Echo LateEcho(int frames, int delay) {
  std::mt19937 rng(5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const int n = frames * kFrame;
  std::vector<double> far(n);
  double low = 0.0;
  for (int i = 0; i < n; ++i) {
    low += 0.3 * (gauss(rng) - low);
    const double t = i / 16000.0;
    far[i] = 6000.0 * low * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) *
             (std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.0);
  }
  Echo echo{std::vector<std::int16_t>(n), std::vector<std::int16_t>(n)};
  for (int i = 0; i < n; ++i) {
    echo.reference[i] = static_cast<std::int16_t>(std::lround(far[i]));
    echo.capture[i] = static_cast<std::int16_t>(
        std::lround((i >= delay ? 0.5 * far[i - delay] : 0.0) + 20.0 * gauss(rng)));
  }
  return echo;
}

struct PolicyCase {
  const char* name;
  int delay;          // of the echo, samples
  double stageDelay;  // what the stages behind hold the reference back by
  float reductionDb;  // the canceller's own reduction
  bool moves;
};

void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << c.name;
}

class TrackingPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(TrackingPolicy, MovesOnlyWhereItPays) {
  const PolicyCase c = GetParam();
  const Echo echo = LateEcho(400, c.delay);
  ReferenceDelay delay;
  delay.Allocate(1);
  delay.SetTracking(true);
  const TrackingView view{kReach, c.stageDelay, c.reductionDb};
  int hops = 0;
  std::vector<std::int16_t> frame(kFrame);
  for (int f = 0; f < 400; ++f) {
    std::copy_n(echo.reference.begin() + f * kFrame, kFrame, frame.begin());
    hops += delay.ProcessFrame(echo.capture.data() + f * kFrame, 1, frame.data(), view);
  }
  ASSERT_NE(delay.Estimate(), kNoDelayEstimate);
  if (!c.moves) {
    EXPECT_EQ(delay.Delay(), 0u);
    EXPECT_EQ(hops, 0);
    return;
  }
  // The direct path kTrackingMargin into the filters, behind the stages.
  const double path = delay.Estimate() - static_cast<double>(delay.Delay()) - c.stageDelay;
  EXPECT_NEAR(path, kTrackingMargin, kTrackingStep / 2.0);
  EXPECT_EQ(delay.Delay() % kTrackingStep, 0u);
  EXPECT_EQ(hops * static_cast<int>(kTrackingStep), static_cast<int>(delay.Delay()));
}

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackingPolicy,
    ::testing::Values(PolicyCase{"InReach", 320, 0.0, kUnknown, false},
                      PolicyCase{"PastHalfTheReach", 800, 0.0, kUnknown, true},
                      PolicyCase{"BeyondTheReach", 2400, 0.0, kUnknown, true},
                      PolicyCase{"BeyondTheReachBehindTheResampler", 2400, 40.0, kUnknown, true},
                      PolicyCase{"BeyondTheReachButCancelled", 2400, 0.0, 15.0f, false},
                      PolicyCase{"TooEarlyButNoDelayToTakeBack", 48, 40.0, kUnknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvox
