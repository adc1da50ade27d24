// The engine's log2 and 2^x against the exactly resolved reference: the
// special values, every power of two, the stretches where the reduction
// cancels (next to 1 for log2, next to 0 for 2^x), the inputs that sit
// closest to a rounding boundary, and a stride through all 2^32 floats.
// bench/rounded_math_exhaustive runs every float.
#include "engine/rounded_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "engine/rounded_math_reference.h"

namespace tamvox::engine {
namespace {

using testing::reference_exp2;
using testing::reference_log2;
using testing::same_float;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Exact {
  float x;
  float expected;
};

void PrintTo(const Exact& c, std::ostream* os) {
  *os << std::hexfloat << c.x << " -> " << c.expected;
}

// Results known in closed form.
TEST(RoundedMath, Log2SpecialValues) {
  const Exact cases[] = {{0.0f, -kInf},        {-0.0f, -kInf},    {kInf, kInf},
                         {-kInf, kNaN},        {-1.0f, kNaN},     {kNaN, kNaN},
                         {-0x1p-149f, kNaN},   {1.0f, 0.0f},      {0x1p-149f, -149.0f},
                         {0x1p-127f, -127.0f}, {0x1p127f, 127.0f}};
  for (const Exact& c : cases) {
    EXPECT_TRUE(same_float(log2_rounded(c.x), c.expected)) << ::testing::PrintToString(c);
  }
  for (int k = -149; k <= 127; ++k) {
    EXPECT_EQ(log2_rounded(std::ldexp(1.0f, k)), static_cast<float>(k)) << k;
  }
}

TEST(RoundedMath, Exp2SpecialValues) {
  const Exact cases[] = {
      {kNaN, kNaN},
      {kInf, kInf},
      {-kInf, 0.0f},
      {128.0f, kInf},
      {0x1.fffffep6f, 0x1.ffff4ep127f},  // 2^(128 - 2^-17) = 2^128 (1 - 2^-17 ln 2)
      {-150.0f, 0.0f},                   // exactly the tie between 0 and 2^-149: even
      {-0x1.2bfffep7f, 0x1p-149f},       // just above -150: past the tie
      {-1000.0f, 0.0f},
      {0.0f, 1.0f},
      {-0.0f, 1.0f},
      {0x1p-149f, 1.0f}};
  for (const Exact& c : cases) {
    EXPECT_TRUE(same_float(exp2_rounded(c.x), c.expected)) << ::testing::PrintToString(c);
  }
  for (int k = -149; k <= 127; ++k) {
    EXPECT_EQ(exp2_rounded(static_cast<float>(k)), std::ldexp(1.0f, k)) << k;
  }
}

// Every float from `from` towards +inf, `count` of them, then every float
// from bits 0 to 2^32 in steps of `stride`.
void add_run(std::vector<float>* inputs, float from, int count) {
  for (int n = 0; n < count; ++n) {
    inputs->push_back(from);
    from = std::nextafter(from, kInf);
  }
}

std::vector<float> sampled_inputs(std::uint64_t stride) {
  std::vector<float> inputs;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += stride) {
    inputs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  return inputs;
}

// With MPFR the reference decides every input. Without it (the cross builds:
// Debian has no MPFR for them) the C library's long double functions decide
// all but a few next to a rounding boundary, which the MPFR build checks.
void expect_all_decided(int undecided) {
#ifdef TAMVOX_HAVE_MPFR
  EXPECT_EQ(undecided, 0) << "inputs the reference could not decide";
#else
  ::testing::Test::RecordProperty("undecided_inputs", undecided);
#endif
}

// Inputs whose double approximations have lain closest to a rounding
// boundary (each has been on the 2^x exception list), and their neighbours.
constexpr std::uint32_t kHardExp2[] = {0x3b429d37u, 0xbcf3a937u};

TEST(RoundedMath, Log2MatchesTheReference) {
  std::vector<float> inputs = sampled_inputs(8191);
  add_run(&inputs, std::nextafter(1.0f, 0.0f) - 0x1p-10f, 1 << 15);  // around 1
  add_run(&inputs, 0x1p-149f, 1 << 12);                              // subnormals
  add_run(&inputs, 0x1.6a09e0p0f, 1 << 8);                           // around sqrt(2)
  for (int k = -20; k <= 20; ++k) add_run(&inputs, std::ldexp(0x1.ffff00p-1f, k), 1 << 9);
  int undecided = 0;
  for (const float x : inputs) {
    const std::optional<float> expected = reference_log2(x);
    if (!expected) {
      ++undecided;
      continue;
    }
    const float got = log2_rounded(x);
    EXPECT_TRUE(same_float(got, *expected))
        << std::hexfloat << "log2(" << x << ") = " << got << ", not " << *expected;
  }
  expect_all_decided(undecided);
}

TEST(RoundedMath, Exp2MatchesTheReference) {
  std::vector<float> inputs = sampled_inputs(8191);
  add_run(&inputs, -0x1p-20f, 1 << 15);  // around 0, from below
  add_run(&inputs, 0x1p-30f, 1 << 12);
  add_run(&inputs, -0x1.2c0000p7f, 1 << 12);  // the subnormal results down to -150
  add_run(&inputs, 0x1.fff000p6f, 1 << 12);   // up to the overflow at 128
  for (const std::uint32_t bits : kHardExp2) {
    add_run(&inputs, std::nextafter(std::bit_cast<float>(bits), -kInf), 3);
  }
  int undecided = 0;
  for (const float x : inputs) {
    const std::optional<float> expected = reference_exp2(x);
    if (!expected) {
      ++undecided;
      continue;
    }
    const float got = exp2_rounded(x);
    EXPECT_TRUE(same_float(got, *expected))
        << std::hexfloat << "2^" << x << " = " << got << ", not " << *expected;
  }
  expect_all_decided(undecided);
}

}  // namespace
}  // namespace tamvox::engine
