// The evaluation's metrics against signals with known answers, and the
// scenario sets' determinism.
#include "evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "drift_scenarios.h"
#include "echo_metrics.h"
#include "objectives.h"
#include "scenario_set.h"
#include "tool_error.h"

namespace {

using aec_tool::metrics::ComputeEchoMetrics;
using aec_tool::metrics::EchoMetrics;
using aec_tool::metrics::MetricsInput;

constexpr int kRate = 16000;

std::vector<float> Noise(std::size_t length, float rms, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal(0.0f, rms);
  std::vector<float> out(length);
  for (float& x : out) x = normal(engine);
  return out;
}

std::vector<float> Scaled(const std::vector<float>& signal, float gain) {
  std::vector<float> out(signal);
  for (float& x : out) x *= gain;
  return out;
}

TEST(EchoMetricsTest, OutputOfOneHundredthOfTheCaptureIsFortyDecibels) {
  const std::vector<float> capture = Noise(10 * kRate, 0.03f, 1);
  const std::vector<float> output = Scaled(capture, 0.01f);
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  const EchoMetrics m = ComputeEchoMetrics(input);
  ASSERT_TRUE(m.mean_erle_db.has_value());
  EXPECT_NEAR(*m.mean_erle_db, 40.0, 1e-6);
  EXPECT_EQ(m.blocks.size(), 20u);  // every 0.5 s block of 10 s counts
  for (const auto& block : m.blocks) EXPECT_NEAR(block.erle_db, 40.0, 1e-6);
  // The first window, 0 to 0.5 s, already reaches both levels.
  ASSERT_TRUE(m.time_to_10_db_s && m.time_to_20_db_s);
  EXPECT_NEAR(*m.time_to_10_db_s, 0.5, 1e-9);
  EXPECT_NEAR(*m.time_to_20_db_s, 0.5, 1e-9);
  EXPECT_FALSE(m.after_change_20_db_s.has_value());  // no change marked
  EXPECT_FALSE(m.double_talk_snr_db.has_value());    // no near end given
}

TEST(EchoMetricsTest, EchoSignalReplacesTheCaptureAndTheMeanSkipsTheFirstThreeSeconds) {
  // The capture is not the echo's power; the output holds the echo at
  // -20.9 dB for 3 s, then at -40 dB: the mean sees only the -40 dB blocks.
  const std::size_t length = 8 * kRate;
  const std::vector<float> echo = Noise(length, 0.03f, 2);
  std::vector<float> capture = echo;
  for (std::size_t n = 0; n < length; ++n) capture[n] += 0.5f;  // not the echo's power
  std::vector<float> output(length);
  for (std::size_t n = 0; n < length; ++n) output[n] = echo[n] * (n < 3 * kRate ? 0.09f : 0.01f);
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  input.echo = &echo;
  const EchoMetrics m = ComputeEchoMetrics(input);
  ASSERT_TRUE(m.mean_erle_db.has_value());
  EXPECT_NEAR(*m.mean_erle_db, 40.0, 1e-6);
  EXPECT_NEAR(m.blocks.front().erle_db, -20.0 * std::log10(0.09), 1e-4);
  // 20 dB is reached by the first window, 30 dB would need 3.5 s.
  EXPECT_NEAR(*m.time_to_20_db_s, 0.5, 1e-9);
}

TEST(EchoMetricsTest, TimesAfterAMarkedChangeCountFromTheChange) {
  // 40 dB everywhere except 0 dB for the two seconds after a change at 10 s.
  const std::size_t length = 16 * kRate;
  const std::vector<float> capture = Noise(length, 0.03f, 3);
  std::vector<float> output = Scaled(capture, 0.01f);
  for (std::size_t n = 10 * kRate; n < 12 * kRate; ++n) output[n] = capture[n];
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  input.path_change_s = 10.0;
  const EchoMetrics m = ComputeEchoMetrics(input);
  // The window 11.9-12.4 s holds 0.1 s at 0 dB (7 dB in all); 12.0-12.5 s is
  // the first at 40 dB, ending 2.5 s after the change.
  ASSERT_TRUE(m.after_change_10_db_s && m.after_change_20_db_s);
  EXPECT_NEAR(*m.after_change_10_db_s, 2.5, 1e-9);
  EXPECT_NEAR(*m.after_change_20_db_s, 2.5, 1e-9);
  EXPECT_NEAR(*m.time_to_20_db_s, 0.5, 1e-9);
}

TEST(EchoMetricsTest, NeverReachingALevelLeavesItsTimeEmpty) {
  const std::vector<float> capture = Noise(6 * kRate, 0.03f, 4);
  const std::vector<float> output = Scaled(capture, 0.2f);  // 14 dB
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  input.path_change_s = 3.0;
  const EchoMetrics m = ComputeEchoMetrics(input);
  EXPECT_NEAR(*m.time_to_10_db_s, 0.5, 1e-9);
  EXPECT_FALSE(m.time_to_20_db_s.has_value());
  EXPECT_NEAR(*m.after_change_10_db_s, 0.5, 1e-9);
  EXPECT_FALSE(m.after_change_20_db_s.has_value());
}

// Near end active from 4 to 6 s; echo throughout; output = g * near + echo / 100.
struct DoubleTalkCase {
  const char* name;
  float gain;
  double snr_db;         // near^2 / (out - near)^2
  double gain_db;        // 20 log10 g
  double after_gain_db;  // (g near)^2 / (echo / 100)^2 over the same samples
};

void PrintTo(const DoubleTalkCase& c, std::ostream* out) {
  *out << c.name;
}

class DoubleTalkTest : public ::testing::TestWithParam<DoubleTalkCase> {};

TEST_P(DoubleTalkTest, SnrAndGainOverTheNearEndsActiveSamples) {
  const DoubleTalkCase& c = GetParam();
  const std::size_t length = 10 * kRate;
  const std::vector<float> echo = Noise(length, 0.03f, 5);
  std::vector<float> near(length, 0.0f);
  const std::vector<float> talk = Noise(length, 0.03f, 6);
  for (std::size_t n = 4 * kRate; n < 6 * kRate; ++n) near[n] = talk[n];
  std::vector<float> capture(length), output(length);
  for (std::size_t n = 0; n < length; ++n) {
    capture[n] = echo[n] + near[n];
    output[n] = c.gain * near[n] + 0.01f * echo[n];
  }
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  input.echo = &echo;
  input.near_end = &near;
  const EchoMetrics m = ComputeEchoMetrics(input);
  // Active from 4 s to 6 s plus the 50 ms guard on both sides.
  EXPECT_NEAR(m.near_active_s, 2.1, 1e-9);
  ASSERT_TRUE(m.double_talk_snr_db && m.near_gain_db && m.snr_after_gain_db);
  // The echo residue and the near end are independent noises: their cross
  // terms leave a few hundredths of a dB.
  EXPECT_NEAR(*m.double_talk_snr_db, c.snr_db, 0.1);
  EXPECT_NEAR(*m.near_gain_db, c.gain_db, 0.01);
  EXPECT_NEAR(*m.snr_after_gain_db, c.after_gain_db, 0.1);
  // Blocks overlapping the activity do not count in ERLE: 3.5-4.0 s (guard)
  // and 4.0 to 6.5 s are gone, 20 blocks less 6.
  EXPECT_EQ(m.blocks.size(), 14u);
  EXPECT_NEAR(*m.mean_erle_db, 40.0, 1e-6);
}

// The near end is active over 2.0 of the 2.1 s counted (the guard frames
// hold only the echo residue), which dilutes every ratio by 10 log10(2/2.1).
const double kDilution = 10.0 * std::log10(2.0 / 2.1);

INSTANTIATE_TEST_SUITE_P(
    Gains, DoubleTalkTest,
    ::testing::Values(
        // g = 1: the error is the echo residue alone, 40 dB below a near end
        // as loud as the echo.
        DoubleTalkCase{"unity", 1.0f, 40.0 + kDilution, 0.0, 40.0 + kDilution},
        // g = 0.5: the error 0.25 near^2 dominates: 6.02 dB; after the gain
        // the residue is 40 dB below 0.25 near^2.
        DoubleTalkCase{"half", 0.5f, 6.0206, -6.0206, 40.0 - 6.0206 + kDilution},
        DoubleTalkCase{"double", 2.0f, 0.0, 6.0206, 40.0 + 6.0206 + kDilution}),
    [](const ::testing::TestParamInfo<DoubleTalkCase>& info) { return info.param.name; });

TEST(EchoMetricsTest, NearEndFiguresSplitAtFiveSeconds) {
  // Near end from 2 to 8 s, passed at half its level before 5 s and whole
  // after: each window reads its own gain, and the whole lies between.
  const std::size_t length = 10 * kRate;
  const std::vector<float> talk = Noise(length, 0.03f, 8);
  std::vector<float> near(length, 0.0f), output(length, 0.0f);
  for (std::size_t n = 2 * kRate; n < 8 * kRate; ++n) {
    near[n] = talk[n];
    output[n] = (n < 5 * kRate ? 0.5f : 1.0f) * talk[n];
  }
  MetricsInput input;
  input.capture = &near;
  input.output = &output;
  input.near_end = &near;
  const EchoMetrics m = ComputeEchoMetrics(input);
  ASSERT_TRUE(m.early.gain_db && m.late.gain_db && m.near_gain_db);
  EXPECT_NEAR(m.early.active_s, 3.05, 1e-9);  // 1.95 to 5 s, the guard included
  EXPECT_NEAR(m.late.active_s, 3.05, 1e-9);   // 5 to 8.05 s
  EXPECT_NEAR(*m.early.gain_db, -6.0206, 0.01);
  EXPECT_NEAR(*m.early.snr_db, 6.0206, 0.01);
  EXPECT_NEAR(*m.late.gain_db, 0.0, 1e-6);
  EXPECT_GT(*m.late.snr_db, 100.0);
  EXPECT_LT(*m.near_gain_db, -1.0);
  EXPECT_GT(*m.near_gain_db, -6.0);
}

TEST(EchoMetricsTest, SignalsOfDifferentLengthsAreRefused) {
  const std::vector<float> capture(1000, 0.1f), output(999, 0.0f);
  MetricsInput input;
  input.capture = &capture;
  input.output = &output;
  EXPECT_THROW(ComputeEchoMetrics(input), std::invalid_argument);
}

TEST(SoftClipTest, DistortionMatchesTheAskedRatio) {
  const std::vector<float> speech = Noise(kRate, 0.1f, 7);
  for (double sdr : {15.0, 25.0, 35.0}) {
    const std::vector<float> clipped = aec_tool::scenario::SoftClip(speech, sdr);
    double s = 0.0, d = 0.0;
    for (std::size_t n = 0; n < speech.size(); ++n) {
      s += static_cast<double>(speech[n]) * speech[n];
      d += (static_cast<double>(clipped[n]) - speech[n]) * (clipped[n] - speech[n]);
    }
    EXPECT_NEAR(10.0 * std::log10(s / d), sdr, 0.1);
  }
}

aec_tool::scenario::ScenarioSet Build(aec_tool::scenario::SetName set, std::uint32_t seed) {
  aec_tool::scenario::ScenarioSetOptions options;
  options.set = set;
  options.seed = seed;
  options.source = aec_tool::scenario::SpeechSource::kBuiltin;
  options.seconds = 8.0;
  return aec_tool::scenario::BuildScenarioSet(options);
}

TEST(ScenarioSetTest, OneSeedGivesTheSameSamplesAndOtherSeedsAndSetsDiffer) {
  using aec_tool::scenario::SetName;
  const auto first = Build(SetName::kTune, 3);
  const auto again = Build(SetName::kTune, 3);
  const auto other_seed = Build(SetName::kTune, 4);
  const auto other_set = Build(SetName::kCheck, 3);
  ASSERT_EQ(first.scenarios.size(), 24u);
  for (std::size_t k = 0; k < first.scenarios.size(); ++k) {
    const auto& a = first.scenarios[k];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.capture, again.scenarios[k].capture);
    EXPECT_EQ(a.reference, again.scenarios[k].reference);
    EXPECT_EQ(a.echo, again.scenarios[k].echo);
    EXPECT_EQ(a.near_end, again.scenarios[k].near_end);
    EXPECT_EQ(a.description, again.scenarios[k].description);
    EXPECT_NE(a.reference, other_seed.scenarios[k].reference);
    EXPECT_NE(a.reference, other_set.scenarios[k].reference);
    EXPECT_NE(a.echo, other_set.scenarios[k].echo);
    ASSERT_EQ(a.capture.size(), (a.kind.starts_with("drift") ? 24u : 8u) * kRate);
  }
}

TEST(ScenarioSetTest, DoubleTalkTwinsShareTheirSingleTalkScenariosEcho) {
  const auto set = Build(aec_tool::scenario::SetName::kCheck, 2);
  auto find = [&](const std::string& name) -> const aec_tool::scenario::GeneratedScenario& {
    for (const auto& s : set.scenarios) {
      if (s.name == name) return s;
    }
    ADD_FAILURE() << "no " << name;
    return set.scenarios.front();
  };
  for (const char* single : {"room_150ms", "laptop", "background_noise", "soft_clipping"}) {
    SCOPED_TRACE(single);
    const auto& one = find(single);
    const auto& twin = find(std::string(single) + "_double_talk");
    EXPECT_EQ(twin.reference, one.reference);
    EXPECT_EQ(twin.echo, one.echo);
  }
  const auto& room = find("room_150ms");
  const auto& start = find("double_talk_start");
  EXPECT_EQ(start.echo, room.echo);
  // Both talkers from the first 10 ms on.
  double first_near = 0.0;
  for (std::size_t n = 0; n < kRate / 100; ++n) first_near += std::fabs(start.near_end[n]);
  EXPECT_GT(first_near, 0.0);
  // The late twin's echo is the room's 120 ms later.
  const auto& late = find("double_talk_late");
  const std::size_t shift = kRate * 120 / 1000;
  EXPECT_TRUE(std::equal(room.echo.begin(), room.echo.end() - shift, late.echo.begin() + shift));
}

TEST(ScenarioSetTest, KindsCarryWhatTheirMetricsNeed) {
  const auto set = Build(aec_tool::scenario::SetName::kCheck, 1);
  for (const auto& s : set.scenarios) {
    SCOPED_TRACE(s.name);
    double near = 0.0, residual = 0.0;
    for (std::size_t n = 0; n < s.capture.size(); ++n) {
      near += static_cast<double>(s.near_end[n]) * s.near_end[n];
      const double rest = static_cast<double>(s.capture[n]) - s.echo[n] - s.near_end[n];
      residual += rest * rest;
    }
    const double samples = static_cast<double>(s.capture.size());
    EXPECT_EQ(near > 0.0, s.kind.ends_with("double_talk"));
    // Noise is the only other part of a capture; elsewhere only rounding is
    // left. The noise scenario's double-talk twin keeps its noise.
    EXPECT_EQ(10.0 * std::log10(residual / samples + 1e-30) > -90.0,
              s.name.rfind("background_noise", 0) == 0);
    EXPECT_EQ(s.path_change_s.has_value(),
              s.kind.starts_with("path_change") || s.kind.starts_with("moving_path"));
  }
}

// The drift scenarios' resampler against the exact signal: tones up to
// 6 kHz read 200 ppm fast and slow.
TEST(ScenarioSetTest, DriftReadsTheSignalAtTheOtherClocksRate) {
  const std::size_t length = 2 * kRate;
  const double frequencies[] = {180.0, 950.0, 2300.0, 4100.0, 6000.0};
  const auto tones = [&](double t) {
    double sum = 0.0;
    for (double f : frequencies) sum += 0.1 * std::sin(2.0 * 3.141592653589793 * f * t / kRate + f);
    return sum;
  };
  std::vector<float> signal(length + 1000);
  for (std::size_t n = 0; n < signal.size(); ++n) signal[n] = static_cast<float>(tones(n));
  for (const double ppm : {200.0, -200.0}) {
    const double ratio = 1.0 + ppm * 1e-6;
    const std::vector<float> read = aec_tool::scenario::ReadAtRate(signal, ratio, length);
    double power = 0.0, error = 0.0;
    // Away from the start, where the window reaches before the signal.
    for (std::size_t m = 100; m < length; ++m) {
      const double exact = tones(static_cast<double>(m) * ratio);
      power += exact * exact;
      error += (read[m] - exact) * (read[m] - exact);
    }
    EXPECT_GT(10.0 * std::log10(power / error), 90.0) << ppm << " ppm";
  }
}

// Tracking keys of a configuration: off unless given, in the label when on.
TEST(ConfigurationTest, TrackingKeys) {
  using aec_tool::evaluation::ParseConfiguration;
  const auto plain = ParseConfiguration("default");
  EXPECT_FALSE(plain.delay_tracking);
  EXPECT_FALSE(plain.skew_tracking);
  EXPECT_FALSE(plain.clock_skew_ppm.has_value());
  const auto tracked = ParseConfiguration("default,delay_tracking=on,clock_skew=auto");
  EXPECT_TRUE(tracked.delay_tracking);
  EXPECT_TRUE(tracked.skew_tracking);
  EXPECT_EQ(tracked.label, "default/tracked/skew=auto");
  const auto fixed = ParseConfiguration("clock_skew=-50.5,delay_tracking=off");
  EXPECT_FALSE(fixed.delay_tracking);
  EXPECT_FALSE(fixed.skew_tracking);
  ASSERT_TRUE(fixed.clock_skew_ppm.has_value());
  EXPECT_EQ(*fixed.clock_skew_ppm, -50.5f);
  for (const char* bad : {"delay_tracking=yes", "clock_skew=1000.5", "clock_skew=fast",
                          "clock_skew=", "clock_skew=nan"}) {
    EXPECT_THROW(ParseConfiguration(bad), aec_tool::UsageError) << bad;
  }
}

TEST(ObjectivesTest, UnrecoveredChangeCountsAsTheRestOfTheFile) {
  aec_tool::evaluation::Result result;
  result.configuration = "x";
  result.seconds = 20.0;
  result.path_change_s = 10.0;
  result.metrics.mean_erle_db = 30.0;
  const auto summary = aec_tool::evaluation::Summarise({result}, "x");
  ASSERT_TRUE(summary.change_20_db_s.has_value());
  EXPECT_DOUBLE_EQ(*summary.change_20_db_s, 10.0);
  EXPECT_DOUBLE_EQ(aec_tool::evaluation::Score(aec_tool::evaluation::Objective::kEcho, summary),
                   30.0 - 10.0 - 2.0 * (10.0 - 3.0));
}

}  // namespace

namespace {

TEST(EvaluateTest, OutputIsAlignedByTheCancellersLatency) {
  // No far end: the canceller passes the near end through its filterbank,
  // 69 samples late. Aligned, the output matches the near end closely; one
  // sample off it would not.
  aec_tool::evaluation::Scenario scenario;
  scenario.name = "near_only";
  const std::size_t length = 4 * kRate;
  std::vector<float> near(length, 0.0f);
  const std::vector<float> talk = Noise(length, 0.05f, 8);
  for (std::size_t n = kRate; n < 3 * kRate; ++n) near[n] = talk[n];
  scenario.capture = near;
  scenario.capture_mix = near;
  scenario.reference.assign(length, 0.0f);
  scenario.near_end = near;
  const auto configuration = aec_tool::evaluation::ParseConfiguration("default");
  const aec_tool::evaluation::Result result =
      aec_tool::evaluation::Evaluate(scenario, configuration);
  ASSERT_TRUE(result.metrics.double_talk_snr_db && result.metrics.near_gain_db);
  EXPECT_GT(*result.metrics.double_talk_snr_db, 30.0);
  EXPECT_NEAR(*result.metrics.near_gain_db, 0.0, 0.5);
  EXPECT_GT(result.cpu_us_per_frame, 0.0);
}

// An echo 150 ms late: tracked, the result carries the library's delay once
// a second, which ends 4 ms short of the echo; untracked, nothing.
TEST(EvaluateTest, TrackingIsRecordedOverTime) {
  constexpr std::size_t kDelay = 2400;
  aec_tool::evaluation::Scenario scenario;
  scenario.name = "late";
  const std::size_t length = 6 * kRate;
  scenario.reference = Noise(length, 0.1f, 9);
  for (std::size_t n = 0; n < length; ++n) {
    // A syllable-rate envelope, for the delay estimator's block rises.
    scenario.reference[n] *= static_cast<float>(0.5 + 0.5 * std::sin(n * 6.0 * 3.14159 / kRate));
  }
  scenario.capture.assign(length, 0.0f);
  for (std::size_t n = kDelay; n < length; ++n)
    scenario.capture[n] = 0.5f * scenario.reference[n - kDelay];
  scenario.capture_mix = scenario.capture;
  const auto tracked = aec_tool::evaluation::Evaluate(
      scenario, aec_tool::evaluation::ParseConfiguration("default,delay_tracking=on"));
  ASSERT_EQ(tracked.tracking.size(), 6u);
  EXPECT_DOUBLE_EQ(tracked.tracking.back().time_s, 6.0);
  EXPECT_NEAR(tracked.tracking.back().delay_ms, 146.0, 2.0);
  EXPECT_TRUE(std::isnan(tracked.tracking.back().skew_estimate_ppm)) << "skew not tracked";
  const auto untracked =
      aec_tool::evaluation::Evaluate(scenario, aec_tool::evaluation::ParseConfiguration("default"));
  EXPECT_TRUE(untracked.tracking.empty());
}

}  // namespace
