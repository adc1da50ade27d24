// The engine removes echo: a reference through a fixed echo path well inside
// the filters' reach, with the capture holding only that echo. The bounds
// are set well below the measured reductions: about 38 dB for white noise
// and 39 dB for the speech-like signal with the default parameters, 35 dB
// for both with b_len 1 and the detector (GCC 12, x86-64).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "engine_runner.h"

namespace tamvox::engine {
namespace {

using testing::EngineRunner;

constexpr std::size_t kRate = 16000;

struct Scenario {
  const char* name;
  std::vector<float> (*reference)(std::size_t, float, std::uint32_t);
  double min_reduction_db;  // over the last 5 s of 20 s
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

double reduction_db(const Scenario& s, const test::ParameterWords& words) {
  const std::uint32_t seed = 4242;
  const std::size_t samples = 20 * kRate;
  const std::vector<float> reference = s.reference(samples, 0.1f, seed);
  // 16 samples of bulk delay, then 300 taps decaying over about 60 samples.
  const std::vector<float> path = testing::echo_path(16, 300, 60.0f, 0.15f, seed + 1);
  const std::vector<float> capture = testing::convolve(reference, path);
  EngineRunner engine(words);
  const std::vector<float> output = engine.run(reference, capture);
  const std::size_t from = 15 * kRate;
  return 10.0 *
         std::log10(testing::power(capture, from, samples) / testing::power(output, from, samples));
}

class EchoCancellation : public ::testing::TestWithParam<Scenario> {};

TEST_P(EchoCancellation, DefaultParameters) {
  const Scenario& s = GetParam();
  const double db = reduction_db(s, test::default_parameter_words());
  std::printf("%s, default parameters: echo reduced by %.1f dB\n", s.name, db);
  EXPECT_GT(db, s.min_reduction_db) << s.name;
}

TEST_P(EchoCancellation, SingleSubBlockUpdateWithDetector) {
  const Scenario& s = GetParam();
  test::ParameterWords words = test::default_parameter_words();
  words[test::kWordBLen] = 1;
  words[test::kWordSwFlag] = static_cast<std::int16_t>(
      kFlagPerBandThresholds | kFlagDoubleTalkDetector | kFlagBandRatioMean);
  const double db = reduction_db(s, words);
  std::printf("%s, b_len 1 and detector: echo reduced by %.1f dB\n", s.name, db);
  EXPECT_GT(db, s.min_reduction_db) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Signals, EchoCancellation,
                         ::testing::Values(Scenario{"white noise", testing::white_noise, 25.0},
                                           Scenario{"speech-like", testing::speech_like, 25.0}),
                         [](const auto& info) {
                           return std::string(info.param.reference == testing::white_noise
                                                  ? "WhiteNoise"
                                                  : "SpeechLike");
                         });

}  // namespace
}  // namespace tamvox::engine
