#include "reference_delay/delay_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace tamvox {
namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;
constexpr int kTolerance = 32;      // 2 ms
constexpr int kSettleFrames = 200;  // 2 s

// Far end: low-passed noise with a syllable-rate envelope and pauses, like
// running speech as far as block energies go; the seed also shifts the
// envelope, so that two seeds give unrelated talkers.
std::vector<float> FarEnd(int samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> far(samples);
  float low = 0.0f;
  for (int i = 0; i < samples; ++i) {
    low += 0.3f * (0.2f * gauss(rng) - low);
    const double t = static_cast<double>(i) / kRate;
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t + seed);
    far[i] =
        static_cast<float>(low * envelope * (std::fmod(t + 0.1 * seed, 2.0) < 1.6 ? 1.0 : 0.0));
  }
  return far;
}

// A room: the direct path after `delay` samples, then 50 ms of sparse,
// exponentially decaying reflections (reverberant energy about equal to the
// direct path's), and a little sensor noise.
std::vector<float> Echo(const std::vector<float>& far, const std::vector<int>& delayAt,
                        unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<double> response(800, 0.0);
  response[0] = 0.5;
  for (int k = 7; k < 800; k += 7) {
    response[k] = 0.13 * std::exp(-k / 200.0) * (gauss(rng) > 0 ? 1.0 : -1.0);
  }
  std::vector<float> mic(far.size());
  for (size_t i = 0; i < far.size(); ++i) {
    double acc = 0.0;
    for (int k = 0; k < 800; ++k) {
      const long j = static_cast<long>(i) - delayAt[i] - k;
      if (j < 0) break;
      acc += response[k] * far[j];
    }
    mic[i] = static_cast<float>(acc) + 0.0005f * gauss(rng);
  }
  return mic;
}

// Runs the estimator; returns the estimate after every frame.
std::vector<std::int32_t> EstimatesOf(const std::vector<float>& far,
                                      const std::vector<float>& mic) {
  DelayEstimator estimator;
  reset_delay_estimator(estimator);
  std::vector<std::int32_t> estimates;
  for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
    update_delay_estimator(estimator, &far[at], &mic[at]);
    estimates.push_back(delay_estimate_samples(estimator));
  }
  return estimates;
}

// The first frame from `from` on after which the estimate stays within 2 ms
// of `truth` up to `to`; -1 if it never does.
int SettledAt(const std::vector<std::int32_t>& estimates, int from, int to, int truth) {
  int settled = -1;
  for (int f = from; f < to; ++f) {
    const bool close = estimates[f] >= 0 && std::abs(estimates[f] - truth) <= kTolerance;
    if (!close) {
      settled = -1;
    } else if (settled < 0) {
      settled = f;
    }
  }
  return settled;
}

struct DelayCase {
  const char* name;
  int delayMs;
};

class DelayEstimatorTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayEstimatorTest, FindsTheDelayWithin2MsAndSettlesWithin2s) {
  const int delay = GetParam().delayMs * kRate / 1000;
  const int samples = 6 * kRate;
  const std::vector<float> far = FarEnd(samples, 11);
  const std::vector<float> mic = Echo(far, std::vector<int>(samples, delay), 12);
  const std::vector<std::int32_t> estimates = EstimatesOf(far, mic);
  const int frames = static_cast<int>(estimates.size());
  const int settled = SettledAt(estimates, 0, frames, delay);
  ASSERT_GE(settled, 0) << "final estimate " << estimates.back() << " for " << delay;
  EXPECT_LE(settled, kSettleFrames);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayEstimatorTest,
                         ::testing::Values(DelayCase{"none", 0}, DelayCase{"ms40", 40},
                                           DelayCase{"ms150", 150}, DelayCase{"ms400", 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DelayEstimator, FollowsAJumpAndSettlesWithin2s) {
  const int samples = 12 * kRate;
  const int jumpAt = 6 * kRate;
  const int before = 150 * kRate / 1000;
  const int after = 400 * kRate / 1000;
  std::vector<int> delayAt(samples, before);
  for (int i = jumpAt; i < samples; ++i) delayAt[i] = after;
  const std::vector<float> far = FarEnd(samples, 21);
  const std::vector<float> mic = Echo(far, delayAt, 22);
  const std::vector<std::int32_t> estimates = EstimatesOf(far, mic);
  const int jumpFrame = jumpAt / kFrame;
  const int first = SettledAt(estimates, 0, jumpFrame, before);
  ASSERT_GE(first, 0);
  EXPECT_LE(first, kSettleFrames);
  const int second = SettledAt(estimates, jumpFrame, static_cast<int>(estimates.size()), after);
  ASSERT_GE(second, 0) << "final estimate " << estimates.back();
  EXPECT_LE(second - jumpFrame, kSettleFrames);
}

TEST(DelayEstimator, GivesNoEstimateWithoutEcho) {
  const int samples = 6 * kRate;
  const std::vector<float> far = FarEnd(samples, 31);
  const std::vector<float> unrelated = FarEnd(samples, 32);
  const std::vector<std::int32_t> estimates = EstimatesOf(far, unrelated);
  for (size_t f = 0; f < estimates.size(); ++f) {
    ASSERT_EQ(estimates[f], kNoDelayEstimate) << "frame " << f;
  }
}

}  // namespace
}  // namespace tamvox
