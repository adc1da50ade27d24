// Subband filter data path: delay-line writes with their limits and hold
// counters, echo estimates, residuals, block-buffer layout, output gathering
// and the end-of-frame rebase.
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/engine_state.h"

namespace tamvox::engine {
namespace {

constexpr float kSampleMax = 32767.0f / 32768.0f;

using Vector = std::array<float, kSubbandVectorSize>;

class SubbandFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_engine();
    ASSERT_NE(state_, nullptr);
    configure({150, 136, 136, 136, 136, 136});
  }
  void TearDown() override { release_engine(state_); }

  void configure(std::array<std::int16_t, 6> lengths, std::int16_t b_len = 2) {
    test::ParameterWords words = test::default_parameter_words();
    for (int i = 0; i < 6; ++i) words[test::kWordNrCoeffs + i] = lengths[i];
    words[test::kWordBLen] = b_len;
    apply_engine_parameters(state_, words.data());
    reset_engine(state_);
    start_frame();
    start_block();
  }

  // What the frame driver does at the start of a frame and of a block.
  void start_frame() {
    for (int i = 0; i < kBandCount; ++i) work().line_write[i] = bands().line_pos[i];
  }
  void start_block() {
    const int l = state_->b_len;
    const int offsets[3] = {0, l * state_->active_bands[0],
                            l * state_->active_bands[0] + 2 * l * state_->active_bands[1]};
    for (int g = 0; g < 3; ++g) {
      work().capture_cur.group[g] = work().capture_blk + offsets[g];
      work().echo_cur.group[g] = work().echo_blk + offsets[g];
      work().error_cur.group[g] = work().error_blk + offsets[g];
      work().output_cur.group[g] = work().output_blk + offsets[g];
    }
  }

  // One sub-block of the data path up to the residual.
  void sub_block(const Vector& reference, const Vector& capture) {
    write_reference_sample(state_, reference.data());
    scatter_capture(state_, capture.data());
    compute_echo_estimate(state_);
    compute_residual(state_);
  }

  // Start of band i's coefficients (bands back to back).
  float* coefficients(int band) {
    float* w = bands().coef_store;
    for (int i = 0; i < band; ++i) w += (i == 0 ? 1 : 2) * std::max<int>(state_->nr_coeffs[i], 0);
    return w;
  }

  // Band b's sub-block j in a block buffer (band 0 real, 1..5 complex).
  float* at(float* buffer, int band, int j) {
    const int l = state_->b_len;
    if (band == 0) return buffer + j;
    return buffer + l * state_->active_bands[0] + 2 * ((band - 1) * l + j);
  }

  AecBandState& bands() { return *state_->band_state; }
  AecWorkArea& work() { return *state_->work; }

  AecEngineState* state_ = nullptr;
};

TEST_F(SubbandFilterTest, RealSampleLimitsAndHoldCounters) {
  struct Case {
    float value;
    std::int16_t shift;
    float stored;
    std::int16_t peak, half;
  };
  const Case cases[] = {
      {1.5f, 0, kSampleMax, 150, 150},      // limited, counters on the unlimited value
      {-1.5f, 0, -1.0f, 150, 150},          // asymmetric lower limit
      {0.75f, 1, kSampleMax, 150, 150},     // scaled magnitude 1.5
      {-1.0f, 0, -1.0f, 150, 150},          // 1.0 exceeds x_max_lim
      {kSampleMax, 0, kSampleMax, 0, 150},  // equal to x_max_lim: no peak reload
      {0.6f, 0, 0.6f, 0, 150},
      {32767.0f / 65536.0f, 0, 32767.0f / 65536.0f, 0, 0},  // 2m equals the limit
      {0.5f, 0, 0.5f, 0, 150},
      {0.25f, -1, 0.125f, 0, 0},
      {0.2f, 2, 0.8f, 0, 150},
  };
  for (const Case& c : cases) {
    configure({150, 136, 136, 136, 136, 136});
    state_->band_data_shift[0] = c.shift;
    Vector reference{};
    reference[0] = c.value;
    write_reference_sample(state_, reference.data());
    EXPECT_EQ(bands().line_pos[0][0], c.stored) << c.value << " shift " << c.shift;
    EXPECT_EQ(work().line_write[0], bands().line_pos[0] + 1);
    EXPECT_EQ(bands().peak_hold[0], c.peak) << c.value;
    EXPECT_EQ(bands().half_peak_hold[0], c.half) << c.value;
  }
}

TEST_F(SubbandFilterTest, ComplexHoldCountersUseTheLargerPart) {
  state_->x_max_lim = 0.65f;
  Vector reference{};
  reference[1] = 0.3f;  // modulus 0.67 is above the limit, the larger part is not
  reference[2] = -0.6f;
  write_reference_sample(state_, reference.data());
  EXPECT_EQ(bands().line_pos[1][0], 0.3f);
  EXPECT_EQ(bands().line_pos[1][1], -0.6f);
  EXPECT_EQ(work().line_write[1], bands().line_pos[1] + 2);
  EXPECT_EQ(bands().peak_hold[1], 0);
  EXPECT_EQ(bands().half_peak_hold[1], 136);

  reference[2] = -0.7f;
  write_reference_sample(state_, reference.data());
  EXPECT_EQ(bands().peak_hold[1], 136);

  // Both parts are limited separately.
  reference[1] = 3.0f;
  reference[2] = -3.0f;
  write_reference_sample(state_, reference.data());
  EXPECT_EQ(work().line_write[1][-2], kSampleMax);
  EXPECT_EQ(work().line_write[1][-1], -1.0f);
}

TEST_F(SubbandFilterTest, HoldCountersCountDownToZero) {
  bands().peak_hold[0] = 2;
  bands().half_peak_hold[0] = 1;
  const Vector quiet{};
  write_reference_sample(state_, quiet.data());
  EXPECT_EQ(bands().peak_hold[0], 1);
  EXPECT_EQ(bands().half_peak_hold[0], 0);
  write_reference_sample(state_, quiet.data());
  write_reference_sample(state_, quiet.data());
  EXPECT_EQ(bands().peak_hold[0], 0);
  EXPECT_EQ(bands().half_peak_hold[0], 0);
}

TEST_F(SubbandFilterTest, ComplexAndRealEstimates) {
  // Two taps per band: the newest sample meets tap 0, the older one tap 1.
  float* w0 = coefficients(0);
  w0[0] = 0.5f;
  w0[1] = 0.25f;
  float* w1 = coefficients(1);
  const std::complex<float> tap0(0.5f, 0.25f), tap1(-0.125f, 0.75f);
  w1[0] = tap0.real();
  w1[1] = tap0.imag();
  w1[2] = tap1.real();
  w1[3] = tap1.imag();

  const std::complex<float> old_x(0.2f, -0.4f), new_x(-0.6f, 0.1f);
  Vector reference{}, capture{};
  reference[0] = 0.3f;
  reference[1] = old_x.real();
  reference[2] = old_x.imag();
  sub_block(reference, capture);
  EXPECT_FLOAT_EQ(*at(work().echo_blk, 0, 0), 0.5f * 0.3f);
  const std::complex<float> first = tap0 * old_x;
  EXPECT_FLOAT_EQ(at(work().echo_blk, 1, 0)[0], first.real());
  EXPECT_FLOAT_EQ(at(work().echo_blk, 1, 0)[1], first.imag());

  reference[0] = -0.8f;
  reference[1] = new_x.real();
  reference[2] = new_x.imag();
  sub_block(reference, capture);
  EXPECT_FLOAT_EQ(*at(work().echo_blk, 0, 1), 0.5f * -0.8f + 0.25f * 0.3f);
  const std::complex<double> second = std::complex<double>(tap0) * std::complex<double>(new_x) +
                                      std::complex<double>(tap1) * std::complex<double>(old_x);
  EXPECT_NEAR(at(work().echo_blk, 1, 1)[0], second.real(), 1e-7);
  EXPECT_NEAR(at(work().echo_blk, 1, 1)[1], second.imag(), 1e-7);
  // Bands without coefficients estimate 0.
  EXPECT_EQ(at(work().echo_blk, 2, 1)[0], 0.0f);
  EXPECT_EQ(at(work().echo_blk, 2, 1)[1], 0.0f);
  // The residual is capture minus estimate, in the error and output buffers.
  EXPECT_EQ(*at(work().error_blk, 0, 1), -*at(work().echo_blk, 0, 1));
  EXPECT_EQ(at(work().output_blk, 1, 1)[1], -at(work().echo_blk, 1, 1)[1]);
}

TEST_F(SubbandFilterTest, BandsWithoutCoefficients) {
  for (std::int16_t length : {std::int16_t{0}, std::int16_t{-2}}) {
    configure({150, length, 136, 136, 136, 136});
    ASSERT_EQ(state_->active_bands[1], 5);
    // Band 2's first tap directly follows band 0's coefficients.
    ASSERT_EQ(coefficients(2), bands().coef_store + 150);
    bands().coef_store[150] = 1.0f;
    float* const band1_start = bands().line_pos[1];
    EXPECT_EQ(band1_start, bands().line_store + 170);
    EXPECT_EQ(bands().line_pos[2], bands().line_store + 170 + 40 + 272);
    Vector reference{}, capture{};
    for (int e = 0; e < kSubbandVectorSize; ++e) capture[e] = 0.01f * (e + 1);
    reference[1] = 0.3f;
    reference[3] = 0.5f;
    reference[4] = 0.25f;
    sub_block(reference, capture);
    EXPECT_EQ(at(work().echo_blk, 1, 0)[0], 0.0f);
    EXPECT_EQ(at(work().error_blk, 1, 0)[0], capture[1]);
    EXPECT_EQ(at(work().error_blk, 1, 0)[1], capture[2]);
    EXPECT_EQ(at(work().echo_blk, 2, 0)[0], 0.5f);
    EXPECT_EQ(at(work().echo_blk, 2, 0)[1], 0.25f);
    // The line still takes one sample per sub-block and holds a frame of them.
    EXPECT_EQ(band1_start[0], 0.3f);
    for (int s = 1; s < kSubBlocksPerFrame; ++s) {
      if (s % state_->b_len == 0) start_block();
      sub_block(reference, capture);
    }
    EXPECT_EQ(work().line_write[1], bands().line_store + 170 + 40);
    rebase_delay_lines(state_);
    EXPECT_EQ(bands().line_pos[1], band1_start);
  }
}

TEST_F(SubbandFilterTest, BlockBufferLayout) {
  configure({150, 136, 136, 136, 136, 136}, 4);
  ASSERT_EQ(state_->b_len, 4);
  for (int j = 0; j < 4; ++j) {
    Vector capture{};
    for (int e = 0; e < kSubbandVectorSize; ++e) capture[e] = static_cast<float>(100 * j + e);
    scatter_capture(state_, capture.data());
  }
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(work().capture_blk[j], 100 * j);
    for (int band = 1; band <= 5; ++band) {
      const int re = 4 + 2 * ((band - 1) * 4 + j);
      EXPECT_EQ(work().capture_blk[re], 100 * j + 2 * band - 1) << band << " " << j;
      EXPECT_EQ(work().capture_blk[re + 1], 100 * j + 2 * band) << band << " " << j;
    }
  }
  // The cursors advance 1, 2 and 1 floats per sub-block.
  EXPECT_EQ(work().capture_cur.group[0], work().capture_blk + 4);
  EXPECT_EQ(work().capture_cur.group[1], work().capture_blk + 4 + 8);
  EXPECT_EQ(work().capture_cur.group[2], work().capture_blk + 44 + 4);
}

TEST_F(SubbandFilterTest, GatherOutputZeroesSwitchedOffBands) {
  struct Case {
    std::array<std::int16_t, 6> lengths;
    int active_floats;
  };
  const Case cases[] = {{{150, 136, 136, 136, -2, -2}, 7},
                        {{150, 136, 136, 136, 136, 136}, 11},
                        {{150, -2, -2, -2, -2, -2}, 1},
                        {{-2, -2, -2, -2, -2, -2}, 0}};
  for (const Case& c : cases) {
    configure(c.lengths, 4);
    const Vector reference{};
    for (int j = 0; j < 4; ++j) {
      Vector capture;
      for (int e = 0; e < kSubbandVectorSize; ++e) capture[e] = 0.01f * (e + 1) + 0.1f * j;
      sub_block(reference, capture);
    }
    start_block();
    for (int j = 0; j < 4; ++j) {
      Vector out;
      out.fill(-99.0f);
      gather_output(state_, out.data());
      for (int e = 0; e < kSubbandVectorSize; ++e) {
        const float expected = e < c.active_floats ? 0.01f * (e + 1) + 0.1f * j : 0.0f;
        EXPECT_EQ(out[e], expected) << c.active_floats << " sub-block " << j << " element " << e;
      }
    }
  }
}

TEST_F(SubbandFilterTest, RebaseKeepsTheEstimateInputs) {
  // Estimates over three frames against a double-precision convolution of
  // the reference history: the rebase must hand each estimate the same older
  // samples it would have used without it.
  const std::uint32_t seed = 4242;
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.9f, 0.9f);
  for (float* w = bands().coef_store; w < bands().coef_store + 1510; ++w) *w = value(random) * 0.1f;
  std::vector<Vector> history;
  const Vector capture{};
  for (int frame = 0; frame < 3; ++frame) {
    start_frame();
    for (int s = 0; s < kSubBlocksPerFrame; ++s) {
      if (s % state_->b_len == 0) start_block();
      Vector reference;
      for (float& v : reference) v = value(random);
      history.push_back(reference);
      sub_block(reference, capture);
      const int t = static_cast<int>(history.size()) - 1;
      const int j = s % state_->b_len;
      // Band 0, real.
      double y0 = 0.0;
      for (int k = 0; k < 150 && t - k >= 0; ++k) y0 += coefficients(0)[k] * history[t - k][0];
      ASSERT_NEAR(*at(work().echo_blk, 0, j), y0, 1e-5) << "seed " << seed << " t " << t;
      // Bands 1..5, complex.
      for (int band = 1; band <= 5; ++band) {
        std::complex<double> y = 0.0;
        const float* w = coefficients(band);
        for (int k = 0; k < 136 && t - k >= 0; ++k) {
          y += std::complex<double>(w[2 * k], w[2 * k + 1]) *
               std::complex<double>(history[t - k][2 * band - 1], history[t - k][2 * band]);
        }
        ASSERT_NEAR(at(work().echo_blk, band, j)[0], y.real(), 1e-5)
            << "seed " << seed << " t " << t << " band " << band;
        ASSERT_NEAR(at(work().echo_blk, band, j)[1], y.imag(), 1e-5)
            << "seed " << seed << " t " << t << " band " << band;
      }
    }
    rebase_delay_lines(state_);
    EXPECT_EQ(bands().line_pos[0], bands().line_store + 150);
    EXPECT_EQ(bands().line_pos[1], bands().line_store + 170 + 272);
  }
}

TEST_F(SubbandFilterTest, LargestLayoutStaysInsideTheStores) {
  // Six lengths of 200 ask for 2200 coefficient floats; the reset limits
  // them so that a whole frame of the data path stays inside both stores.
  configure({200, 200, 200, 200, 200, 200}, 1);
  for (float& v : bands().capture_hist) v = 7.0f;  // follows line_store
  for (float& v : bands().coef_store) v = 0.001f;
  Vector reference, capture{};
  reference.fill(0.5f);
  for (int frame = 0; frame < 6; ++frame) {  // longer than band 5's 100-tap window
    start_frame();
    for (int s = 0; s < kSubBlocksPerFrame; ++s) {
      start_block();
      sub_block(reference, capture);
    }
    EXPECT_LE(work().line_write[5], bands().line_store + kLineStoreSize);
    rebase_delay_lines(state_);
  }
  for (float v : bands().capture_hist) ASSERT_EQ(v, 7.0f);
  EXPECT_EQ(state_->nr_coeffs[5], 100);
  // With a full window each of band 5's 100 taps adds
  // (0.001 + 0.001i)(0.5 + 0.5i) = 0.001i.
  EXPECT_NEAR(at(work().echo_blk, 5, 0)[0], 0.0, 1e-5);
  EXPECT_NEAR(at(work().echo_blk, 5, 0)[1], 100 * 2 * 0.001 * 0.5, 1e-5);
}

}  // namespace
}  // namespace tamvox::engine
