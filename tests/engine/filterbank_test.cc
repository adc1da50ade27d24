// Analysis and synthesis filterbank: the chain analysis -> unchanged vector ->
// synthesis, the transforms against their closed forms, and the ring and
// accumulator indices.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/filterbank_tables.h"

namespace tamvox::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kChainDelay = 69;

class FilterbankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_engine();
    ASSERT_NE(state_, nullptr);
    apply_engine_parameters(state_, test::default_parameter_words().data());
    reset_engine(state_);
    bank_ = state_->filterbank;
    bank_->scratch->ring = state_->band_state->ref_ring;
    bank_->scratch->ring_pos = state_->band_state->ref_ring_pos;
  }
  void TearDown() override { release_engine(state_); }

  // Analysis of every sub-block followed by synthesis of the unchanged vector.
  std::vector<float> run_chain(const std::vector<float>& input) {
    std::vector<float> output(input.size());
    for (std::size_t s = 0; s + kSubBlockSamples <= input.size(); s += kSubBlockSamples) {
      analyse_sub_block(bank_, input.data() + s);
      synthesise_sub_block(bank_, output.data() + s);
    }
    return output;
  }

  AecEngineState* state_ = nullptr;
  Filterbank* bank_ = nullptr;
};

TEST_F(FilterbankTest, ImpulseComesBackOnce69SamplesLater) {
  // Every position within a sub-block, and a few sub-block offsets.
  for (int at = 0; at < 40; at += (at < 8 ? 1 : 13)) {
    reset_engine(state_);
    bank_->scratch->ring_pos = 0;
    std::vector<float> input(400, 0.0f);
    input[at] = 1.0f;
    const std::vector<float> output = run_chain(input);
    for (int n = 0; n < static_cast<int>(output.size()); ++n) {
      const int delay = n - at;
      if (delay == kChainDelay) {
        EXPECT_GE(output[n], 0.994f) << at;
        EXPECT_LE(output[n], 1.005f) << at;
      } else {
        EXPECT_LT(std::fabs(output[n]), 0.005f) << at << " delay " << delay;
      }
      if (delay < 3 || delay > 135) {
        EXPECT_LE(std::fabs(output[n]), 1e-6f) << at << " delay " << delay;
      }
    }
    // The response does reach both ends of its span.
    EXPECT_GT(std::fabs(output[at + 3]), 1e-6f) << at;
    EXPECT_GT(std::fabs(output[at + 135]), 1e-6f) << at;
  }
}

TEST_F(FilterbankTest, SineComesBackDelayed) {
  const int length = 16000;
  std::vector<float> input(length);
  for (int n = 0; n < length; ++n) {
    input[n] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * n / 16000.0));
  }
  const std::vector<float> output = run_chain(input);
  double error = 0.0;
  int count = 0;
  for (int n = 1000; n < length; ++n) {
    const double e = output[n] - input[n - kChainDelay];
    error += e * e;
    ++count;
  }
  const double rms = std::sqrt(error / count);
  EXPECT_LT(rms, 0.008);
  EXPECT_GT(rms, 0.001);  // the quantised prototype is not a perfect bank
}

TEST_F(FilterbankTest, ConstantInputLandsInBandZero) {
  double proto_sum = 0.0;
  for (float h : kPrototypeFilter) proto_sum += h;
  const double expected_gain = (2979.0 / 32768.0) * proto_sum;
  EXPECT_NEAR(expected_gain, 0.853, 0.001);
  for (float c : {1.0f, -0.5f, 0.25f}) {
    reset_engine(state_);
    bank_->scratch->ring_pos = 0;
    const std::vector<float> block(kSubBlockSamples, c);
    for (int s = 0; s < 12; ++s) analyse_sub_block(bank_, block.data());
    const float* z = bank_->scratch->subband;
    EXPECT_NEAR(z[0], expected_gain * c, 1e-5 * std::fabs(c)) << c;
    for (int k = 1; k <= 5; ++k) {
      EXPECT_LT(std::hypot(z[2 * k - 1], z[2 * k]), 0.0002f * std::fabs(c)) << c << " band " << k;
    }
  }
}

TEST_F(FilterbankTest, AnalysisMatchesItsClosedForm) {
  // Zk = G * sum_l h[l] x(n - l) e^{+j 2 pi k l / 11}; the only difference is
  // the rounding of the twiddles and of the float sums.
  const std::uint32_t seed = 20261222;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> input(800);
  for (float& x : input) x = sample(random);
  const double gain = 2979.0 / 32768.0;
  for (int s = 0; s < 100; ++s) {
    analyse_sub_block(bank_, input.data() + kSubBlockSamples * s);
    if (s < 10) continue;  // ring not yet full
    const int newest = kSubBlockSamples * s + kSubBlockSamples - 1;
    const float* z = bank_->scratch->subband;
    for (int k = 0; k <= 5; ++k) {
      std::complex<double> expected = 0.0;
      for (int l = 0; l < kPrototypeLength; ++l) {
        expected += static_cast<double>(kPrototypeFilter[l]) * input[newest - l] *
                    std::polar(1.0, 2.0 * kPi * k * l / 11.0);
      }
      expected *= gain;
      const std::complex<double> got =
          k == 0 ? std::complex<double>(z[0], 0.0) : std::complex<double>(z[2 * k - 1], z[2 * k]);
      EXPECT_LT(std::abs(got - expected), 2e-4)
          << "seed " << seed << " sub-block " << s << " band " << k;
    }
  }
}

TEST_F(FilterbankTest, InverseTransformMatchesItsClosedForm) {
  const std::uint32_t seed = 77;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; ++trial) {
    float z[kSubbandVectorSize];
    for (float& v : z) v = value(random);
    float inverse[kSubbandVectorSize];
    inverse_transform(z, inverse, kTwiddles, kTransformLength);
    for (int n = 0; n < 11; ++n) {
      std::complex<double> sum = 0.0;
      for (int k = 1; k <= 5; ++k) {
        sum += std::complex<double>(z[2 * k - 1], z[2 * k]) *
               std::polar(1.0, 2.0 * kPi * k * (n + 1) / 11.0);
      }
      const double expected = z[0] + 2.0 * sum.real();
      EXPECT_NEAR(inverse[n], expected, 1e-3) << "seed " << seed << " n " << n;
    }
    // Angle 0 uses the exact twiddle: 2 * sum of the real parts + Z0.
    const float exact = 2.0f * ((((0.0f + z[1]) + z[3]) + z[5]) + z[7] + z[9]) + z[0];
    EXPECT_EQ(inverse[10], exact);
  }
}

TEST_F(FilterbankTest, ForwardTransformOfOneFoldedValue) {
  // folded[m] = 1 alone gives Zk = G e^{-j 2 pi k (m+1) / 11} with the table's
  // twiddles: the sign of the imaginary part and the angle index are visible.
  for (int m = 0; m < 11; ++m) {
    float folded[kSubbandVectorSize] = {};
    folded[m] = 1.0f;
    float z[kSubbandVectorSize];
    forward_transform(folded, z, kTwiddles, kTransformLength, kAnalysisGain);
    EXPECT_FLOAT_EQ(z[0], kAnalysisGain);
    for (int k = 1; k <= 5; ++k) {
      const int entry = (k * (m + 1) - 1) % 11;
      EXPECT_FLOAT_EQ(z[2 * k - 1], kTwiddles[2 * entry] * kAnalysisGain) << m << " " << k;
      EXPECT_FLOAT_EQ(z[2 * k], -kTwiddles[2 * entry + 1] * kAnalysisGain) << m << " " << k;
    }
  }
}

TEST(FilterbankTablesTest, PrototypeAndTwiddles) {
  double energy = 0.0;
  int peak = 0;
  for (int l = 0; l < kPrototypeLength; ++l) {
    energy += static_cast<double>(kPrototypeFilter[l]) * kPrototypeFilter[l];
    if (kPrototypeFilter[l] > kPrototypeFilter[peak]) peak = l;
  }
  EXPECT_NEAR(energy, 8.0, 8.0 * 0.0003);
  EXPECT_EQ(peak, 17);
  for (int j = 1; j <= 10; ++j) {
    EXPECT_NEAR(kTwiddles[2 * (j - 1)], std::cos(2.0 * kPi * j / 11.0), 0.5 / 32768.0) << j;
    EXPECT_NEAR(kTwiddles[2 * (j - 1) + 1], std::sin(2.0 * kPi * j / 11.0), 0.5 / 32768.0) << j;
  }
  EXPECT_EQ(kTwiddles[20], 32767.0f / 32768.0f);
  EXPECT_EQ(kTwiddles[21], 0.0f);
}

TEST_F(FilterbankTest, RingIndexDescendsAndWrapsAt80) {
  const float block[kSubBlockSamples] = {1, 2, 3, 4, 5, 6, 7, 8};
  analyse_sub_block(bank_, block);
  // A write at 0 leaves 79; the sub-block lands at 0, 79, 78, ... 73.
  EXPECT_EQ(bank_->scratch->ring_pos, 72);
  const float* ring = state_->band_state->ref_ring;
  EXPECT_EQ(ring[0], 1.0f);
  EXPECT_EQ(ring[79], 2.0f);
  EXPECT_EQ(ring[73], 8.0f);
  for (int s = 1; s < 10; ++s) analyse_sub_block(bank_, block);
  EXPECT_EQ(bank_->scratch->ring_pos, 0);  // 80 samples: back where it started
}

TEST_F(FilterbankTest, AccumulatorIndexAdvancesBy8AndEveryCellIsCleared) {
  FilterbankSetup& setup = *bank_->setup;
  for (float& v : bank_->scratch->subband) v = 0.0f;
  bank_->scratch->subband[0] = 1.0f;  // makes every accumulator cell non-zero
  float out[kSubBlockSamples];
  for (int s = 1; s <= 10; ++s) {
    synthesise_sub_block(bank_, out);
    EXPECT_EQ(setup.synth_pos, (8 * s) % 80) << s;
    EXPECT_EQ(bank_->scratch->subband_ptr, bank_->scratch->subband);
  }
  // With a zero vector, ten more sub-blocks read and clear every cell once.
  for (float& v : bank_->scratch->subband) v = 0.0f;
  for (int s = 0; s < 10; ++s) synthesise_sub_block(bank_, out);
  for (float v : setup.synth_acc) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(setup.synth_pos, 0);
}

}  // namespace
}  // namespace tamvox::engine
