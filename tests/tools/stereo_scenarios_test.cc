// The stereo scenario kinds: what each far end is made of, their double-talk
// twins, repeatability, and the evaluation's reference_mode on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "evaluation.h"
#include "scenario_set.h"
#include "tamvox/preproc_control.h"

namespace {

using aec_tool::scenario::GeneratedScenario;
using aec_tool::scenario::ScenarioSet;

// Everything but the seed is fixed, so two calls can differ only through it. The tests pick
// scenarios out of the result by position.
ScenarioSet BuildStereo(std::uint32_t seed) {
  aec_tool::scenario::ScenarioSetOptions options;
  options.set = aec_tool::scenario::SetName::kCheck;
  options.seed = seed;
  options.source = aec_tool::scenario::SpeechSource::kBuiltin;
  options.seconds = 8.0;
  options.stereo = true;
  return aec_tool::scenario::BuildScenarioSet(options);
}

// The reference is interleaved, so stepping by 2 from index c yields one channel: c = 1 takes
// samples 1, 3, 5 and so on. The step assumes two channels, and c must be 0 or 1.
std::vector<float> Channel(const GeneratedScenario& s, int c) {
  std::vector<float> out;
  for (std::size_t n = static_cast<std::size_t>(c); n < s.reference.size(); n += 2) {
    out.push_back(s.reference[n]);
  }
  return out;
}

// Sum of squares over the half-open range from begin to end, which must not pass the end of x; an
// empty range gives 0. The cast makes each product a double, so long sums of small floats keep
// their precision.
double Energy(const std::vector<float>& x, std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t n = begin; n < end; ++n) sum += static_cast<double>(x[n]) * x[n];
  return sum;
}

// Normalised correlation of two channels at lag 0.
double Correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0.0;
  for (std::size_t n = 0; n < a.size(); ++n) ab += static_cast<double>(a[n]) * b[n];
  // Dividing by the root of both energies makes the result independent of level: a scaled copy
  // gives 1, an inverted one -1. If either channel is silent this is 0/0, a NaN, and the caller's
  // less-than check then fails.
  return ab / std::sqrt(Energy(a, 0, a.size()) * Energy(b, 0, b.size()));
}

TEST(StereoScenarios, EachKindAndItsDoubleTalkTwin) {
  const ScenarioSet set = BuildStereo(5);
  const std::vector<std::string> names = {"stereo_different",
                                          "stereo_one_source",
                                          "stereo_moving",
                                          "stereo_different_double_talk",
                                          "stereo_one_source_double_talk",
                                          "stereo_moving_double_talk"};
  // Fatal on a mismatch, because the loop and the checks after it index the scenarios by these
  // positions.
  ASSERT_EQ(set.scenarios.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const GeneratedScenario& s = set.scenarios[k];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.name, names[k]);
    EXPECT_EQ(s.reference_channels, 2);
    ASSERT_EQ(s.reference.size(), 2 * s.capture.size());
    ASSERT_EQ(s.echo.size(), s.capture.size());
    // The twins follow the three single-talk kinds in the same order, so index 3 pairs with 0, 4
    // with 1 and 5 with 2.
    if (k >= 3) {
      // The twin: the same far end, rooms and echo, with a near end.
      const GeneratedScenario& single = set.scenarios[k - 3];
      EXPECT_EQ(s.reference, single.reference);
      EXPECT_EQ(s.echo, single.echo);
      EXPECT_GT(Energy(s.near_end, 0, s.near_end.size()), 0.0);
    } else {
      // Squares cannot cancel, so a sum of exactly zero means the near end is silent throughout.
      EXPECT_EQ(Energy(s.near_end, 0, s.near_end.size()), 0.0);
    }
  }
  const std::vector<float> left = Channel(set.scenarios[0], 0);
  const std::vector<float> right = Channel(set.scenarios[0], 1);
  EXPECT_LT(std::fabs(Correlation(left, right)), 0.2) << "two talkers";

  // One source: the right channel is the left 8 samples late, scaled.
  const std::vector<float> source = Channel(set.scenarios[1], 0);
  const std::vector<float> late = Channel(set.scenarios[1], 1);
  std::size_t probe = 0;
  while (probe < source.size() && std::fabs(source[probe]) < 1e-3f) ++probe;
  // The gain is a quotient, so it is measured at the first sample of at least 1e-3 in magnitude;
  // an all-quiet source stops here instead of being read past its end.
  ASSERT_LT(probe, source.size());
  const float gain = late[probe + 8] / source[probe];
  EXPECT_GT(gain, 0.7f);
  EXPECT_LE(gain, 1.0f);
  for (std::size_t n = 0; n + 8 < source.size(); n += 97) {
    EXPECT_NEAR(late[n + 8], gain * source[n], 1e-6f) << "sample " << n;
  }

  // Moving: mostly left before the move, mostly right after it.
  const GeneratedScenario& moving = set.scenarios[2];
  ASSERT_TRUE(moving.path_change_s.has_value());
  // Converts seconds to an index into one channel at 16 kHz: a move at 4.0 s would give 64000.
  const std::size_t change = static_cast<std::size_t>(*moving.path_change_s * 16000);
  const std::vector<float> l = Channel(moving, 0);
  const std::vector<float> r = Channel(moving, 1);
  EXPECT_GT(Energy(l, 0, change), 20.0 * Energy(r, 0, change));
  // The first second after the move is left out of the comparison. Were nothing left after it,
  // both sums would be 0 and the check would fail.
  EXPECT_GT(Energy(r, change + 16000, r.size()), 20.0 * Energy(l, change + 16000, l.size()));
}

TEST(StereoScenarios, OneSeedGivesTheSameSamples) {
  const ScenarioSet a = BuildStereo(3);
  const ScenarioSet b = BuildStereo(3);
  const ScenarioSet c = BuildStereo(4);
  ASSERT_EQ(a.scenarios.size(), b.scenarios.size());
  for (std::size_t k = 0; k < a.scenarios.size(); ++k) {
    EXPECT_EQ(a.scenarios[k].capture, b.scenarios[k].capture) << a.scenarios[k].name;
    EXPECT_EQ(a.scenarios[k].reference, b.scenarios[k].reference) << a.scenarios[k].name;
    EXPECT_NE(a.scenarios[k].capture, c.scenarios[k].capture) << a.scenarios[k].name;
  }
}

// reference_mode= reaches the canceller: on two talkers the default
// (separate for two channels) removes far more than their mean does.
TEST(StereoScenarios, EvaluationTakesTheReferenceMode) {
  const ScenarioSet set = BuildStereo(5);
  const GeneratedScenario& g = set.scenarios[0];
  aec_tool::evaluation::Scenario scenario;
  scenario.name = g.name;
  scenario.reference_channels = 2;
  scenario.capture = g.capture;
  scenario.capture_mix = g.capture;
  scenario.reference = g.reference;
  scenario.echo = g.echo;
  const auto mix = aec_tool::evaluation::ParseConfiguration("reference_mode=mix");
  const auto separate = aec_tool::evaluation::ParseConfiguration("reference_mode=separate");
  const auto plain = aec_tool::evaluation::ParseConfiguration("default");
  EXPECT_EQ(mix.label, "default/mix");
  EXPECT_EQ(separate.label, "default/separate");
  EXPECT_EQ(mix.reference_mode, TAMVOX_PREPROC_REFERENCE_MIX);
  // The mode stays unset here, so the equality with separate below tests the default itself.
  EXPECT_FALSE(plain.reference_mode.has_value());
  EXPECT_THROW(aec_tool::evaluation::ParseConfiguration("reference_mode=both"), std::exception);
  // A lambda that returns a value cannot use the fatal ASSERT macros, so a missing metric is
  // recorded as a failure and 0.0 lets the test run on.
  const auto erle = [&](const aec_tool::evaluation::Configuration& c) {
    const auto result = aec_tool::evaluation::Evaluate(scenario, c);
    EXPECT_TRUE(result.metrics.mean_erle_db.has_value());
    return result.metrics.mean_erle_db.value_or(0.0);
  };
  const double separate_db = erle(separate);
  EXPECT_DOUBLE_EQ(erle(plain), separate_db);
  EXPECT_GT(separate_db, erle(mix) + 8.0);
}

}  // namespace
