// Normalised block coefficient update on hand-set engine records: the
// running window energy, the power-of-two normaliser, the limits and the
// (conjugated) gradient step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "bare_engine.h"
#include "engine/engine.h"

namespace tamvox::engine {
namespace {

using testing::BareEngine;

constexpr float kUpper = 32767.0f / 32768.0f;
constexpr float kNorm = 1.0f / 512.0f;  // 2^nr_shl_norm with the default -9

// One engine whose delay lines look as they do at update time: line_pos
// stands after the block's newest sample.
class CoefficientUpdate : public ::testing::Test {
 protected:
  void configure(const int (&lengths)[kBandCount], int block_len) {
    e.state->b_len = static_cast<std::int16_t>(block_len);
    e.state->nr_shl_norm = -9;
    e.set_lengths(lengths);
    const int bands = e.state->active_bands[0] + e.state->active_bands[1];
    for (int i = 0; i < bands; ++i) e.bands->line_pos[i] += width(i) * block_len;
  }
  int width(int band) const { return band == 0 ? 1 : 2; }
  // x[m] of the band: the sample m sub-blocks older than the block's newest.
  float* x(int band, int m) { return e.bands->line_pos[band] - width(band) * (m + 1); }
  // Residual of sub-block j in error_blk (all six bands active).
  float* error(int band, int j) {
    const int L = e.state->b_len;
    return band == 0 ? e.work->error_blk + j
                     : e.work->error_blk + L * e.state->active_bands[0] + 2 * ((band - 1) * L + j);
  }
  float* norm(int band, int j) {
    return e.work->update_norm + (error(band, j) - e.work->error_blk);
  }
  BareEngine e;
};

TEST_F(CoefficientUpdate, ZeroStepKeepsCoefficientsButTracksEnergy) {
  configure({4, -1, -1, -1, -1, -1}, 4);
  const float samples[8] = {0.5f, -0.25f, 0.125f, 0.75f, -0.5f, 0.25f, 0.375f, -0.625f};
  for (int m = 0; m < 8; ++m) *x(0, m) = samples[m];
  // The window before the block was x[4..7]; after it, x[0..3].
  double before = 0.0, after = 0.0;
  for (int m = 0; m < 4; ++m) {
    after += double{samples[m]} * samples[m];
    before += double{samples[m + 4]} * samples[m + 4];
  }
  e.bands->line_energy[0] = static_cast<float>(before) * kNorm;
  float* w = e.coefficients(0);
  const float coefs[4] = {0.1f, -0.2f, 0.3f, -0.4f};
  for (int c = 0; c < 4; ++c) w[c] = coefs[c];
  for (int j = 0; j < 4; ++j) *error(0, j) = 0.01f * static_cast<float>(j + 1);
  e.work->mean_step[0] = 0.0f;

  update_coefficients(e.state.get());

  for (int c = 0; c < 4; ++c) EXPECT_EQ(w[c], coefs[c]);
  EXPECT_NEAR(e.bands->line_energy[0], after * kNorm, 1e-8);
}

TEST_F(CoefficientUpdate, ZeroEnergyUsesExponent30) {
  configure({4, -1, -1, -1, -1, -1}, 1);
  struct Case {
    float e, mean_step, expected;
  } cases[] = {
      {0x1p-25f, 0.5f, 0x1p-5f},  // 2^-26 * 2^(-9 + 30)
      {0.01f, 1.0f, kUpper},
      {-0.01f, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    *error(0, 0) = c.e;
    e.work->mean_step[0] = c.mean_step;
    update_coefficients(e.state.get());
    EXPECT_EQ(e.bands->line_energy[0], 0.0f);
    EXPECT_EQ(*norm(0, 0), c.expected) << c.e;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e.coefficients(0)[k], 0.0f);
  }
}

// The normaliser is the reciprocal of the smallest power of two above the
// plain window energy (sum of squares).
TEST_F(CoefficientUpdate, NormaliserFollowsWindowEnergy) {
  struct Case {
    float x0, x1, factor;
  } cases[] = {
      {0.5f, 0.5f, 1.0f},              // 0.5
      {0.5f, std::sqrt(0.05f), 2.0f},  // 0.3
      {0.5f, 0.0f, 2.0f},              // 0.25
      {0.75f, 0.25f, 1.0f},            // 0.625
      {0.25f, 0.25f, 4.0f},            // 0.125
  };
  for (const Case& c : cases) {
    configure({2, -1, -1, -1, -1, -1}, 1);
    *x(0, 0) = c.x0;
    *x(0, 1) = c.x1;
    *x(0, 2) = 0.0f;  // leaves the window
    e.bands->line_energy[0] = c.x1 * c.x1 * kNorm;
    *error(0, 0) = 0.001f;
    e.work->mean_step[0] = 0.25f;
    update_coefficients(e.state.get());
    EXPECT_EQ(*norm(0, 0), 0.001f * 0.25f * c.factor) << c.x0 << " " << c.x1;
  }
}

TEST_F(CoefficientUpdate, NegativeEnergyRoundsItsExponentTheOtherWay) {
  struct Case {
    float energy, factor;
  } cases[] = {
      {0x1p-10f, 1.0f},   // positive: 2^-10 * 2^9 lies in [0.5, 1)
      {-0x1p-10f, 2.0f},  // negative: s = -ceil(log2 2^-10) = 10
      {-0.75f * 0x1p-10f, 2.0f},
  };
  for (const Case& c : cases) {
    configure({2, -1, -1, -1, -1, -1}, 1);
    e.bands->line_energy[0] = c.energy;  // window all zero, so it stays
    *error(0, 0) = 0.001f;
    e.work->mean_step[0] = 0.5f;
    update_coefficients(e.state.get());
    EXPECT_EQ(e.bands->line_energy[0], c.energy);
    EXPECT_EQ(*norm(0, 0), 0.001f * 0.5f * c.factor) << c.energy;
  }
}

// L = 1 is a plain NLMS step: w += u x for the real band, w += u conj(x) for
// a complex band.
TEST_F(CoefficientUpdate, SingleSubBlockIsOneTermPerCoefficient) {
  const unsigned seed = 77;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  configure({6, 6, -1, -1, -1, -1}, 1);
  for (int m = 0; m <= 6; ++m) {
    *x(0, m) = dist(rng);
    x(1, m)[0] = dist(rng);
    x(1, m)[1] = dist(rng);
  }
  std::vector<float> before(e.bands->coef_store, e.bands->coef_store + 18);
  for (float& w : before) w = dist(rng);
  std::copy(before.begin(), before.end(), e.bands->coef_store);
  *error(0, 0) = dist(rng) * 0.01f;
  error(1, 0)[0] = dist(rng) * 0.01f;
  error(1, 0)[1] = dist(rng) * 0.01f;
  e.work->mean_step[0] = e.work->mean_step[1] = 0.5f;
  e.bands->line_energy[0] = 1.0f;
  e.bands->line_energy[1] = 1.0f;

  update_coefficients(e.state.get());

  const float u0 = *norm(0, 0);
  const float ur = norm(1, 0)[0];
  const float ui = norm(1, 0)[1];
  ASSERT_NE(u0, 0.0f);
  ASSERT_NE(ur, 0.0f);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(e.coefficients(0)[c], before[c] + u0 * *x(0, c)) << "seed " << seed;
    const float* xc = x(1, c);
    EXPECT_EQ(e.coefficients(1)[2 * c], before[6 + 2 * c] + (ur * xc[0] + ui * xc[1]));
    EXPECT_EQ(e.coefficients(1)[2 * c + 1], before[7 + 2 * c] + (ui * xc[0] - ur * xc[1]));
  }
}

// Each sub-block's residual pairs with the samples that produced its echo
// estimate: coefficient c of sub-block j met x[c + L - 1 - j].
TEST_F(CoefficientUpdate, BlockStepPairsResidualsWithTheirSamples) {
  const unsigned seed = 2024;
  for (int L : {2, 4, 5}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    e = BareEngine{};
    configure({8, 8, 8, 8, 8, 8}, L);
    for (int band = 0; band < 6; ++band) {
      for (int m = 0; m < 8 + L; ++m) {
        x(band, m)[0] = dist(rng);
        if (band > 0) x(band, m)[1] = dist(rng);
      }
      for (int j = 0; j < L; ++j) {
        error(band, j)[0] = 0.01f * dist(rng);
        if (band > 0) error(band, j)[1] = 0.01f * dist(rng);
      }
      e.work->mean_step[band] = 0.25f;
      e.bands->line_energy[band] = 4.0f * kNorm;
    }
    update_coefficients(e.state.get());

    for (int band = 0; band < 6; ++band) {
      const float* w = e.coefficients(band);
      for (int c = 0; c < 8; ++c) {
        std::complex<double> sum = 0.0;
        for (int j = 0; j < L; ++j) {
          const float* xs = x(band, c + L - 1 - j);
          const float* u = norm(band, j);
          if (band == 0) {
            sum += double{u[0]} * xs[0];
          } else {
            sum += std::complex<double>(u[0], u[1]) * std::conj(std::complex<double>(xs[0], xs[1]));
          }
        }
        EXPECT_NEAR(w[band == 0 ? c : 2 * c], sum.real(), 1e-7) << "L " << L << " band " << band;
        if (band > 0) {
          EXPECT_NEAR(w[2 * c + 1], sum.imag(), 1e-7) << "L " << L << " band " << band;
        }
      }
    }
  }
}

TEST_F(CoefficientUpdate, RealAndImaginaryPartsAreLimitedSeparately) {
  configure({2, 2, -1, -1, -1, -1}, 1);
  struct Case {
    float re, im, ur, ui;
  } cases[] = {
      {4.0f, 0.25f, kUpper, 0.25f}, {0.25f, -3.0f, 0.25f, -1.0f}, {-2.0f, 2.0f, -1.0f, kUpper}};
  for (const Case& c : cases) {
    e.bands->line_energy[1] = 0.5f * kNorm;  // factor 1, window all zero
    error(1, 0)[0] = c.re;
    error(1, 0)[1] = c.im;
    e.work->mean_step[1] = 1.0f;
    update_coefficients(e.state.get());
    EXPECT_EQ(norm(1, 0)[0], c.ur) << c.re << " " << c.im;
    EXPECT_EQ(norm(1, 0)[1], c.ui) << c.re << " " << c.im;
  }
}

// A band of length 0 keeps a zero energy and takes no room in coef_store.
TEST_F(CoefficientUpdate, LengthZeroBandTakesNoCoefficients) {
  configure({0, 3, -1, -1, -1, -1}, 1);
  *x(0, 0) = 0.5f;
  for (int m = 0; m <= 3; ++m) {
    x(1, m)[0] = 0.25f;
    x(1, m)[1] = -0.25f;
  }
  *error(0, 0) = 0.1f;
  error(1, 0)[0] = 0.001f;
  error(1, 0)[1] = 0.0f;
  e.work->mean_step[0] = e.work->mean_step[1] = 1.0f;
  e.bands->line_energy[1] = 1.0f;
  update_coefficients(e.state.get());
  EXPECT_EQ(e.bands->line_energy[0], 0.0f);
  const float ur = norm(1, 0)[0];
  ASSERT_NE(ur, 0.0f);
  EXPECT_EQ(e.bands->coef_store[0], ur * 0.25f);
  EXPECT_EQ(e.bands->coef_store[1], -(ur * -0.25f));
}

// Extreme or non-finite energies must give limited, well-defined values: a
// zero residual stays 0 even when the power of two would overflow a float.
TEST_F(CoefficientUpdate, ExtremeEnergiesStayDefined) {
  struct Case {
    float energy, residual;
    bool expect_zero;
  } cases[] = {
      {1e-36f, 0.0f, true}, {1e-40f, 0.0f, true},     {1e-36f, 1e-3f, false},
      {NAN, 1e-3f, false},  {INFINITY, 1e-3f, false}, {-INFINITY, 0.0f, true},
  };
  for (const Case& c : cases) {
    configure({2, -1, -1, -1, -1, -1}, 1);
    e.state->nr_shl_norm = 15;
    e.bands->line_energy[0] = c.energy;
    *error(0, 0) = c.residual;
    e.work->mean_step[0] = 1.0f;
    update_coefficients(e.state.get());
    const float u = *norm(0, 0);
    EXPECT_TRUE(std::isfinite(u)) << c.energy;
    EXPECT_LE(u, kUpper);
    if (c.expect_zero) {
      EXPECT_EQ(u, 0.0f) << c.energy;
    }
    EXPECT_TRUE(std::isfinite(e.coefficients(0)[0]));
  }
}

}  // namespace
}  // namespace tamvox::engine
