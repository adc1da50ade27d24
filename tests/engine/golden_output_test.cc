// Golden outputs: a fixed, generated 2 s input through the engine under
// several parameter sets, reduced to an FNV-1a hash over the bits of every
// output sample and of the two final statistics. Any change that alters the
// engine's arithmetic changes a hash; an optimisation must leave them all.
//
// The engine's logarithms and powers are its own correctly rounded ones and
// every float operation is a single IEEE operation without contraction, and
// the input's cosines and exponentials are rounded from double (see
// engine_runner.h), so the hashes are the same on every platform and
// processor the library builds for: x86-64 with and without AVX2 or FMA,
// Windows x64 and aarch64.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "engine_runner.h"
#include "float_hash.h"

namespace tamvox::engine {
namespace {

using testing::EngineRunner;

using tamvox_test::Fnv1a;

// 2 s: one second of echo alone, then near-end speech over it (double talk).
struct GoldenInput {
  std::vector<float> reference;
  std::vector<float> capture;
};

GoldenInput golden_input() {
  constexpr std::size_t kSamples = 2 * 16000;
  GoldenInput in;
  in.reference = testing::white_noise(kSamples, 0.1f, 0x5eed0001u);
  in.capture =
      testing::convolve(in.reference, testing::echo_path(16, 300, 60.0f, 0.15f, 0x5eed0002u));
  const std::vector<float> floor = testing::white_noise(kSamples, 0.002f, 0x5eed0003u);
  const std::vector<float> near = testing::speech_like(kSamples, 0.05f, 0x5eed0004u);
  for (std::size_t n = 0; n < kSamples; ++n) {
    in.capture[n] = in.capture[n] + floor[n] + (n >= kSamples / 2 ? near[n] : 0.0f);
  }
  return in;
}

struct GoldenCase {
  const char* name;
  test::ParameterWords (*words)();
  std::uint64_t hash;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

test::ParameterWords default_words() {
  return test::default_parameter_words();
}

// Per-sub-block NLMS with the double-talk detector; bands 0 and 1 follow it.
test::ParameterWords detector_words() {
  test::ParameterWords w = test::default_parameter_words();
  w[test::kWordBLen] = 1;
  w[test::kWordSwFlag] = static_cast<std::int16_t>(kFlagPerBandThresholds |
                                                   kFlagDoubleTalkDetector | kFlagBandRatioMean);
  w[test::kWordDtFlagDependency] = 0b011;
  return w;
}

// L = 5, far_meter from the raw subband, preset coefficients and exponents,
// shorter filters with band 5 switched off, a different normaliser shift.
test::ParameterWords preset_words() {
  test::ParameterWords w = test::default_parameter_words();
  w[test::kWordBLen] = 6;
  w[test::kWordSwFlag] =
      static_cast<std::int16_t>(kFlagFarMeterFromSubband1 | kFlagPresetCoefficients);
  const std::int16_t lengths[kBandCount] = {100, 80, 81, 60, 60, -2};
  for (int i = 0; i < kBandCount; ++i) w[test::kWordNrCoeffs + i] = lengths[i];
  w[test::kWordNrShlNorm] = -6;
  w[test::kWordXMinExp] = -4;
  for (int i = 0; i < kBandCount; ++i)
    w[test::kWordDataShift + i] = static_cast<std::int16_t>(i % 3 - 1);
  for (int k = 0; k < kPresetLength; ++k) {
    w[test::kWordSub0Real + k] = static_cast<std::int16_t>(300 - 12 * k);
    for (int band = 1; band <= 5; ++band) {
      w[test::word_sub_real(band) + k] =
          static_cast<std::int16_t>((k * 37 + band * 11) % 200 - 100);
      w[test::word_sub_im(band) + k] = static_cast<std::int16_t>((k * 53 + band * 7) % 160 - 80);
    }
  }
  return w;
}

// b_len 3, which the detector bit turns into L = 1 at reset; the inverted step
// exponent with the detector on its own.
test::ParameterWords inverted_words() {
  test::ParameterWords w = test::default_parameter_words();
  w[test::kWordBLen] = 3;
  w[test::kWordSwFlag] =
      static_cast<std::int16_t>(kFlagInvertedStepExponent | kFlagDoubleTalkDetector);
  return w;
}

class GoldenOutput : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutput, MatchesTheRecordedHash) {
  const GoldenCase& c = GetParam();
  static const GoldenInput input = golden_input();
  EngineRunner engine(c.words());
  const std::vector<float> output = engine.run(input.reference, input.capture);
  // A recovery would put zeros and a fresh engine into the hash.
  EXPECT_EQ(engine.recoveries(), 0) << c.name;
  Fnv1a hash;
  for (const float v : output) hash.add(v);
  hash.add(engine.bands()->far_near_ld);
  hash.add(engine.bands()->band_ratio_mean);
  EXPECT_EQ(hash.value(), c.hash) << c.name << ": got 0x" << std::hex << hash.value();
}

INSTANTIATE_TEST_SUITE_P(
    ParameterSets, GoldenOutput,
    ::testing::Values(GoldenCase{"Default", default_words, 0x7a6378fda5f30e83ull},
                      GoldenCase{"Detector", detector_words, 0x774a48143ab909bcull},
                      GoldenCase{"Presets", preset_words, 0x07c7f642029284e8ull},
                      GoldenCase{"Inverted", inverted_words, 0x538919c8d0a5c080ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvox::engine
