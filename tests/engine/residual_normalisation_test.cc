// The residual normalisation that the plain update and both optimised
// drivers share: the power-of-two multiplier against ldexp over every shift.
#include "engine/residual_normalisation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "engine/fixed_point_limits.h"

namespace tamvox::engine {
namespace {

std::uint32_t bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

// The plain update's rule as it stood before the multiplier: one ldexp.
float by_ldexp(float e, float mean_step, int shift) {
  return limit_sample(std::ldexp(e * mean_step, shift));
}

TEST(ResidualNormalisation, EqualsLdexpForEveryShift) {
  // Zeros, subnormals, values whose scaled product overflows or underflows,
  // and both limits, against shifts through the subnormal, normal and
  // beyond-float powers of two.
  const float residuals[] = {
      0.0f,    -0.0f,  0x1p-149f, -0x1p-140f, 1e-30f,
      -3e-20f, 0.3f,   -0.71f,    1.0f,       -1.0f,
      1e20f,   -1e30f, 0x1p60f,   123.5f,     std::numeric_limits<float>::max()};
  const float mean_steps[] = {1.0f, 0.37f, 0x1p-20f, 0.0f, 3.0f};
  for (int shift = -400; shift <= 400; ++shift) {
    for (const float mean_step : mean_steps) {
      float u[std::size(residuals)];
      normalise_residuals(mean_step, shift, residuals, u, static_cast<int>(std::size(residuals)));
      for (std::size_t k = 0; k < std::size(residuals); ++k) {
        EXPECT_EQ(bits(u[k]), bits(by_ldexp(residuals[k], mean_step, shift)))
            << "e " << residuals[k] << " mean step " << mean_step << " shift " << shift;
      }
    }
  }
}

}  // namespace
}  // namespace tamvox::engine
