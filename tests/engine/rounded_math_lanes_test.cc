// The lane versions of the engine's log2 and 2^x where they leave their
// common path: each special input in every lane, among ordinary inputs, must
// give the correctly rounded result in its own lane (and the scalar
// function's bits, NaN payloads included) without disturbing the others.
// bench/rounded_math_exhaustive runs every float through them.
#include "engine/simd/rounded_math_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "engine/rounded_math.h"
#include "engine/rounded_math_reference.h"

namespace tamvox::engine {
namespace {

using lanes::kLanes;
using testing::reference_exp2;
using testing::reference_log2;
using testing::same_float;

constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

struct LaneResults {
  float log2[kLanes];
  float exp2[kLanes];
};

LaneResults run_lanes(const float (&in)[kLanes]) {
  lanes::Floats x, l, e;
  std::memcpy(&x, in, sizeof x);
  lanes::log2_lanes(l, x);
  lanes::exp2_lanes(e, x);
  LaneResults r;
  std::memcpy(r.log2, &l, sizeof r.log2);
  std::memcpy(r.exp2, &e, sizeof r.exp2);
  return r;
}

// Every lane against the reference and, bit for bit, the scalar functions.
// Without MPFR (the cross builds) the reference leaves the input next to a
// rounding boundary undecided; there the scalar function, which the MPFR
// builds check, stands alone.
void expect_lanes_right(const float (&in)[kLanes], const char* what) {
  const LaneResults r = run_lanes(in);
  for (int i = 0; i < kLanes; ++i) {
    const std::optional<float> l = reference_log2(in[i]);
    const std::optional<float> e = reference_exp2(in[i]);
#ifdef TAMVOX_HAVE_MPFR
    EXPECT_TRUE(l && e) << "undecided: " << std::hexfloat << in[i];
#endif
    if (l) {
      EXPECT_TRUE(same_float(r.log2[i], *l))
          << what << ", lane " << i << ": log2(" << std::hexfloat << in[i] << ") = " << r.log2[i];
    }
    if (e) {
      EXPECT_TRUE(same_float(r.exp2[i], *e))
          << what << ", lane " << i << ": exp2(" << std::hexfloat << in[i] << ") = " << r.exp2[i];
    }
    EXPECT_EQ(bits(r.log2[i]), bits(log2_rounded(in[i]))) << what << ", lane " << i;
    EXPECT_EQ(bits(r.exp2[i]), bits(exp2_rounded(in[i]))) << what << ", lane " << i;
  }
}

TEST(RoundedMathLanes, SpecialInputsInEveryLane) {
  const float specials[] = {
      0.0f,
      -0.0f,
      0x1p-149f,         // least subnormal
      0x1.fffffcp-127f,  // largest subnormal
      0x1p-126f,         // least normal
      -0x1p-149f,
      -1.0f,
      -kInf,
      kInf,
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::bit_cast<float>(0x7f800001u),  // signalling NaN
      std::bit_cast<float>(0x7fc12345u),  // quiet NaN with a payload
      std::bit_cast<float>(rounded_math::kExp2Exceptions[0].input),
      128.0f,
      0x1.fffffep6f,  // just below 128: the largest finite 2^x
      -150.0f,
      -0x1.2bfffep7f,  // just above -150: the least subnormal 2^x
      -0x1.2p7f,       // -144: a subnormal 2^x
      -126.5f,
  };
  // Ordinary inputs of both functions around the special one.
  const float ordinary[kLanes] = {1.5f, 3.0f, 0.7f, 10.25f, 0.001f, 42.0f, 0.3f, 7.0f};
  for (const float s : specials) {
    for (int lane = 0; lane < kLanes; ++lane) {
      float in[kLanes];
      std::memcpy(in, ordinary, sizeof in);
      in[lane] = s;
      expect_lanes_right(in, "one special input");
    }
  }
  // A vector of special inputs only.
  for (std::size_t first = 0; first + kLanes <= std::size(specials); ++first) {
    float in[kLanes];
    std::memcpy(in, specials + first, sizeof in);
    expect_lanes_right(in, "special inputs only");
  }
}

// The exact cases: log2 of every power of two and 2^x of every integer
// from -149 to 127, eight at a time.
TEST(RoundedMathLanes, ExactPowersOfTwo) {
  for (int k0 = -149; k0 <= 127; k0 += kLanes) {
    float powers[kLanes], integers[kLanes];
    for (int i = 0; i < kLanes; ++i) {
      const int k = std::min(k0 + i, 127);
      powers[i] = std::ldexp(1.0f, k);
      integers[i] = static_cast<float>(k);
    }
    const LaneResults p = run_lanes(powers);
    const LaneResults n = run_lanes(integers);
    for (int i = 0; i < kLanes; ++i) {
      EXPECT_EQ(p.log2[i], integers[i]) << std::hexfloat << powers[i];
      EXPECT_EQ(n.exp2[i], powers[i]) << integers[i];
    }
  }
}

}  // namespace
}  // namespace tamvox::engine
