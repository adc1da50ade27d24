// The residual normalisation that the plain update and both optimised
// drivers share: the power-of-two multiplier against ldexp over every shift,
// and the energy exponent read from the bits against the plain one.
#include "engine/residual_normalisation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/engine.h"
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

// The first pattern (of the sign-and-magnitude bit patterns given) on which
// the two exponents differ, or none.
struct Mismatch {
  bool found = false;
  std::uint32_t pattern = 0;
  int plain = 0;
  int from_bits = 0;
};

Mismatch first_mismatch(const std::vector<std::uint32_t>& patterns) {
  for (const std::uint32_t p : patterns) {
    const float energy = std::bit_cast<float>(p);
    const int plain = energy_exponent(energy);
    const int from_bits = energy_exponent_from_bits(energy);
    if (plain != from_bits) return {true, p, plain, from_bits};
  }
  return {};
}

void expect_same_exponents(const std::vector<std::uint32_t>& patterns, const char* what) {
  const Mismatch m = first_mismatch(patterns);
  EXPECT_FALSE(m.found) << what << ": energy bits 0x" << std::hex << m.pattern << std::dec << " ("
                        << std::bit_cast<float>(m.pattern) << ") plain " << m.plain
                        << ", from the bits " << m.from_bits;
}

// Both signs of each magnitude.
std::vector<std::uint32_t> signed_patterns(const std::vector<std::uint32_t>& magnitudes) {
  std::vector<std::uint32_t> patterns;
  for (const std::uint32_t m : magnitudes) {
    patterns.push_back(m);
    patterns.push_back(m | 0x80000000u);
  }
  return patterns;
}

TEST(ResidualNormalisation, EnergyExponentFromTheBitsEqualsThePlainOne) {
  constexpr std::uint32_t kMargin = 1u << 13;  // where the bit form hands over
  constexpr std::uint32_t kFraction = 0x7fffffu;

  // Zeros, subnormals, infinities and NaNs.
  expect_same_exponents(signed_patterns({0x0u, 0x1u, 0x2u, 0x1234u, 0x400000u, 0x7ffffeu, 0x7fffffu,
                                         0x7f800000u, 0x7fc00000u, 0x7f800001u, 0x7fffffffu}),
                        "special");

  // Every binary exponent, at the powers of two, beside them on both sides,
  // and at both edges of the margin.
  std::vector<std::uint32_t> edges;
  for (std::uint32_t biased = 1; biased <= 254; ++biased) {
    for (const std::uint32_t fraction :
         {0u, 1u, 2u, kMargin - 1, kMargin, kMargin + 1, kFraction - kMargin - 1,
          kFraction - kMargin, kFraction - kMargin + 1, kFraction - 1, kFraction}) {
      edges.push_back(biased << 23 | fraction);
    }
  }
  expect_same_exponents(signed_patterns(edges), "near a power of two");

  // A dense sweep of bit patterns, every class in proportion.
  std::uint32_t x = 0x2545f491u;
  std::vector<std::uint32_t> sweep(1u << 24);
  for (std::uint32_t& p : sweep) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = x;
  }
  expect_same_exponents(sweep, "bit patterns from seed 0x2545f491");
}

}  // namespace
}  // namespace tamvox::engine
