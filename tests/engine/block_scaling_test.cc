// Block floating-point scaling on hand-set engine records: the three cases
// of rescale_band with their guards, the hold-counter reload and the energy
// recomputation of apply_band_shift, and the invariance of the echo estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bare_engine.h"
#include "engine/engine.h"

namespace tamvox::engine {
namespace {

using testing::BareEngine;

// Largest value of a 16-bit fraction. It is exact in a float, and so are its half and quarter, so
// samples can be placed precisely on a threshold.
constexpr float kLimit = 32767.0f / 32768.0f;

class BlockScaling : public ::testing::Test {
 protected:
  BlockScaling() { configure({6, 6, 6, 6, 6, 6}); }
  // The shift limits used here are -2 to 4. This sets limits and layout only: samples,
  // coefficients, hold counters and shifts keep their values, so a case that needs a clean start
  // assigns a new BareEngine first.
  void configure(const int (&lengths)[kBandCount]) {
    AecEngineState* s = e.state.get();
    s->h_max_lim = 0.75f;
    s->x_max_lim = kLimit;
    s->x_max_exp = 4;
    s->x_min_exp = -2;
    s->nr_shl_norm = -9;
    e.set_lengths(lengths);
  }
  // Band 0 is the real band and forms group 0; the complex bands 1 to 5 form group 1, matching the
  // split of active_bands in set_lengths.
  static int group_of(int band) { return band == 0 ? 0 : 1; }
  // Floats the band occupies, not samples: length 6 gives 6 in band 0 and 12 in a complex band. A
  // switched-off band's negative length counts as 0.
  int floats(int band) const {
    return (band == 0 ? 1 : 2) * std::max<int>(e.state->nr_coeffs[band], 0);
  }
  // Float k of the band's newest-n window, oldest first.
  float* window(int band) { return e.bands->line_pos[band] - floats(band); }
  BareEngine e;
};

// Which case applies, and whether its guard holds it back. Coefficients are
// all 0.1 except one float carrying the largest magnitude.
TEST_F(BlockScaling, CasesAndGuards) {
  // The expected factor is 2 to the power of minus the shift change. With h_max_lim 0.75, a
  // largest magnitude of 0.37 doubles to 0.74, still below the limit, so the shift drops by 1 and
  // coefficients double. 0.375 doubles to exactly 0.75 and stays put unless a peak is held. 0.76
  // exceeds the limit, so coefficients halve and the shift rises by 1.
  struct Case {
    const char* name;
    float h_max_lim, largest;
    int shift, peak, half_peak;
    int expected_shift;
    float expected_factor;
  } cases[] = {
      {"exactly h_max_lim, no peak", 0.75f, 0.75f, 0, 0, 0, 0, 1.0f},
      {"exactly h_max_lim, peak in window", 0.75f, 0.75f, 0, 3, 0, -1, 2.0f},
      {"2m exactly h_max_lim, no peak", 0.75f, 0.375f, 0, 0, 0, 0, 1.0f},
      {"2m exactly h_max_lim, peak in window", 0.75f, 0.375f, 0, 3, 3, -1, 2.0f},
      {"moderate, peak, at x_min_exp", 0.75f, 0.5f, -2, 3, 3, -2, 1.0f},
      {"small", 0.75f, 0.37f, 0, 0, 0, -1, 2.0f},
      {"small, at x_min_exp", 0.75f, 0.37f, -2, 0, 0, -2, 1.0f},
      {"small, below x_min_exp", 0.75f, 0.37f, -5, 0, 0, -5, 1.0f},
      {"too large", 0.75f, 0.76f, 0, 0, 0, 1, 0.5f},
      {"too large, peak but no half peak", 0.75f, 0.76f, 0, 4, 0, 1, 0.5f},
      {"too large, 0.6 sample in window", 0.75f, 0.76f, 0, 0, 2, 0, 1.0f},
      {"too large, at x_max_exp", 0.75f, 0.76f, 4, 0, 0, 4, 1.0f},
      {"too large, above x_max_exp", 0.75f, 0.76f, 7, 0, 0, 7, 1.0f},
      {"h_max_lim 0, tiny coefficient", 0.0f, 1e-6f, 0, 0, 0, 1, 0.5f},
      {"h_max_lim 0, zero coefficients", 0.0f, 0.0f, 0, 0, 0, 0, 1.0f},
      {"h_max_lim 0, zero coefficients, peak", 0.0f, 0.0f, 0, 3, 0, -1, 2.0f},
  };
  for (const Case& c : cases) {
    // One real and one complex band, so both storage layouts go through every case.
    for (int band : {0, 3}) {
      // The new engine's limits are zero until configure runs, so the two calls belong together.
      // Moving it is fine because its internal pointers refer to heap records that move along.
      e = BareEngine{};
      configure({6, 6, 6, 6, 6, 6});
      e.state->h_max_lim = c.h_max_lim;
      e.state->band_data_shift[band] = static_cast<std::int16_t>(c.shift);
      // The window itself stays all zero, so the peak guards are decided by these counters and not
      // by the samples.
      e.bands->peak_hold[band] = static_cast<std::int16_t>(c.peak);
      e.bands->half_peak_hold[band] = static_cast<std::int16_t>(c.half_peak);
      float* w = e.coefficients(band);
      const int count = floats(band);
      std::vector<float> before(count, c.largest == 0.0f ? 0.0f : 0.1f);
      // The largest value is negative and sits in the last float, an imaginary part in band 3, so
      // the search must use magnitudes and reach the end.
      before[count - 1] = -c.largest;
      std::copy(before.begin(), before.end(), w);

      rescale_band(e.state.get(), band, group_of(band));

      EXPECT_EQ(e.state->band_data_shift[band], c.expected_shift) << c.name << " band " << band;
      for (int k = 0; k < count; ++k) {
        ASSERT_EQ(w[k], before[k] * c.expected_factor) << c.name << " band " << band << " k " << k;
      }
      // The neighbouring band's coefficients are not touched.
      EXPECT_EQ(e.coefficients(band + 1)[0], 0.0f) << c.name;
    }
  }
}

TEST_F(BlockScaling, LengthZeroBandWalksDownToTheMinimumExponent) {
  configure({0, 6, -1, -1, -1, -1});
  // A stale energy, so the zero expected below shows that it was recomputed over the empty window.
  e.bands->line_energy[0] = 0.25f;
  for (int frame = 0; frame < 4; ++frame) {
    rescale_band(e.state.get(), 0, 0);
    // Without coefficients nothing exceeds the limit, so the shift goes -1, -2 and then stays at
    // -2.
    EXPECT_EQ(e.state->band_data_shift[0], std::max(-1 - frame, -2)) << "frame " << frame;
  }
  EXPECT_EQ(e.bands->line_energy[0], 0.0f);
  EXPECT_EQ(e.bands->peak_hold[0], 0);
  EXPECT_EQ(e.bands->half_peak_hold[0], 0);
}

// After the shift each counter holds the position (1 = oldest) of the newest
// sample meeting its condition; both conditions include equality.
TEST_F(BlockScaling, HoldCountersReloadFromTheScaledWindow) {
  // d is the change of exponent: samples are multiplied by 2^d. Doubling 0.4 + 0.4i gives parts of
  // 0.8, below the full limit although the modulus is about 1.13, so only the half-peak counter is
  // set. Halving -1.0 gives -0.5, which just passes half of kLimit; 0.6 becomes 0.3 and does not.
  struct Case {
    const char* name;
    int band, d;
    std::vector<float> window;  // oldest first; pairs for a complex band
    int peak, half_peak;
  } cases[] = {
      {"real up: limit reached exactly",
       0,
       +1,
       {0.1f, kLimit / 2.0f, 0.1f, 0.1f, kLimit / 4.0f, 0.1f},
       2,
       5},
      {"real up: nothing large", 0, +1, {0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.1f}, 0, 0},
      {"real down: 0.6 becomes 0.3", 0, -1, {0.6f, -0.6f, 0.1f, 0.1f, 0.1f, 0.1f}, 0, 0},
      {"real down: negative full scale", 0, -1, {0.1f, -1.0f, 0.1f, 0.1f, 0.1f, 0.1f}, 0, 2},
      {"complex up: larger part, not modulus",
       1,
       +1,
       {0.1f, 0.1f, 0.4f, 0.4f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
       0,
       2},
      {"complex up: imaginary part at the limit",
       1,
       +1,
       {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, -kLimit / 2.0f, 0.1f, 0.1f, 0.1f, 0.1f},
       4,
       4},
  };
  for (const Case& c : cases) {
    e = BareEngine{};
    configure({6, 6, 6, 6, 6, 6});
    // 9 lies beyond the six window positions, so a counter that is not rewritten cannot match any
    // expected value.
    e.bands->peak_hold[c.band] = 9;
    e.bands->half_peak_hold[c.band] = 9;
    std::copy(c.window.begin(), c.window.end(), window(c.band));
    apply_band_shift(e.state.get(), c.band, group_of(c.band), c.d);
    EXPECT_EQ(e.state->band_data_shift[c.band], c.d) << c.name;
    EXPECT_EQ(e.bands->peak_hold[c.band], c.peak) << c.name;
    EXPECT_EQ(e.bands->half_peak_hold[c.band], c.half_peak) << c.name;
    double energy = 0.0;
    for (std::size_t k = 0; k < c.window.size(); ++k) {
      const float scaled = std::ldexp(c.window[k], c.d);
      EXPECT_EQ(window(c.band)[k], scaled) << c.name << " k " << k;
      energy += double{scaled} * scaled;
    }
    // 512 is 2^9, from nr_shl_norm = -9. The energy is that of the scaled samples, not the
    // original ones.
    EXPECT_NEAR(e.bands->line_energy[c.band], energy / 512.0, 1e-9) << c.name;
  }
}

// Halving the coefficients and doubling the window (or the reverse) leaves
// every band's echo estimate bit for bit the same.
TEST_F(BlockScaling, RescaleKeepsTheEchoEstimate) {
  const unsigned seed = 99;
  std::mt19937 rng(seed);
  // Computes the echo estimate independently of the engine: coefficient 0 meets the newest sample
  // and each later one meets a sample one step older. Pointers are read on each call, so the same
  // lambda serves before and after rescaling.
  auto estimate = [&](int band) {
    const int n = e.state->nr_coeffs[band];
    const float* w = e.coefficients(band);
    const float* newest = e.bands->line_pos[band] - (band == 0 ? 1 : 2);
    float re = 0.0f, im = 0.0f;
    for (int k = 0; k < n; ++k) {
      if (band == 0) {
        re = re + w[k] * newest[-k];
      } else {
        const float* x = newest - 2 * k;
        // Plain complex product w times x; unlike in the coefficient update, x is not conjugated.
        re = re + (w[2 * k] * x[0] - w[2 * k + 1] * x[1]);
        im = im + (w[2 * k] * x[1] + w[2 * k + 1] * x[0]);
      }
    }
    return std::pair{re, im};
  };
  struct Case {
    float coefficient_scale, sample_scale;
    // 1.0 is above 0.75, giving +1; twice 0.3 is 0.6, below 0.75, giving -1. The hold counters are
    // zero in a new engine, so no guard interferes.
    int expected_d;
  } cases[] = {{1.0f, 0.4f, +1}, {0.3f, 0.9f, -1}};
  for (const Case& c : cases) {
    std::uniform_real_distribution<float> coef(-c.coefficient_scale, c.coefficient_scale);
    std::uniform_real_distribution<float> sample(-c.sample_scale, c.sample_scale);
    e = BareEngine{};
    configure({6, 6, 6, 6, 6, 6});
    for (int band = 0; band < 6; ++band) {
      float* w = e.coefficients(band);
      for (int k = 0; k < floats(band); ++k) w[k] = coef(rng);
      // Random draws never exceed this magnitude, so it is the band's largest whatever the seed
      // yields.
      w[0] = c.coefficient_scale;  // decides the case
      for (int k = 0; k < floats(band); ++k) window(band)[k] = sample(rng);
    }
    for (int band = 0; band < 6; ++band) {
      const auto before = estimate(band);
      rescale_band(e.state.get(), band, group_of(band));
      EXPECT_EQ(e.state->band_data_shift[band], c.expected_d)
          << "band " << band << " seed " << seed;
      const auto after = estimate(band);
      // Exact comparison works because scaling by 2 and by one half only changes exponents: every
      // product, and so every rounded partial sum, stays the same.
      EXPECT_EQ(after.first, before.first) << "band " << band << " seed " << seed;
      EXPECT_EQ(after.second, before.second) << "band " << band << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace tamvox::engine
