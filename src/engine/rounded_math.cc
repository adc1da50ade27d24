// Correctly rounded binary32 log2 and exp2.
//
// The method is Ziv's (A. Ziv, "Fast evaluation of elementary mathematical
// functions with correctly rounded last bit", ACM TOMS 17(3), 1991): evaluate
// an approximation whose error is bounded, and round it directly unless it
// lies within that bound of a rounding boundary. Here the approximation is a
// table-driven evaluation in double precision after Tang (P. T. P. Tang,
// "Table-driven implementation of the exponential function", ACM TOMS 15(2),
// 1989, and "... of the logarithm function", ACM TOMS 16(4), 1990), with
// relative error a few units of 2^-53. Because binary32 has only 2^32
// inputs, the inputs whose approximation falls near a boundary were found by
// running every one of them against an exactly resolved reference (the
// exhaustive check in bench/); those whose approximation rounds the wrong way
// are listed below with their correct results, as the binary32 work of
// Sibidanov, Zimmermann and Glondu ("The CORE-MATH project", ARITH 2022)
// does. Every operation is a single IEEE double operation with no
// contraction, so the approximation, and with it the result, is the same on
// every processor.
//
// Exact cases: log2 is rational only at powers of two, where the reduction
// gives r = 0 and the exact integer; 2^x is rational only at integer x, where
// r = 0 and the table's first entry 1 give the exact power (at x = -150 the
// exact 2^-150 is the tie between 0 and the least subnormal and goes to 0).
#include "engine/rounded_math.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/rounded_math_tables.h"

namespace tamvox::engine {
namespace {

using rounded_math::kExp2Poly;
using rounded_math::kExp2Table;
using rounded_math::kLog2Poly;
using rounded_math::kLog2Table;

struct Exception {
  std::uint32_t input;
  std::uint32_t result;
};

// Inputs whose double approximation lies so close to a rounding boundary
// that it rounds the wrong way, sorted by input bits; listed by
// `rounded_math_exhaustive --list`.
// log2 has none: its list holds one entry that no finite input reaches.
constexpr Exception kLog2Exceptions[] = {
    {0x7fffffffu, 0x7fffffffu},  // a NaN, which never gets this far
};
constexpr Exception kExp2Exceptions[] = {
    {0x3b429d37u, 0x3f804385u},  // 0x1.853a6ep-9 -> 0x1.00870ap+0
    {0xbcf3a937u, 0x3f7ac6b1u},  // -0x1.e7526ep-6 -> 0x1.f58d62p-1
};

// The approximation rounds directly when the 29 bits that rounding to
// binary32 drops lie more than this many units of the double's last place
// from the tie pattern 100...0 (the approximation's error is a few units).
constexpr std::uint64_t kBoundaryUlps = 64;

bool near_boundary(double y) {
  const std::uint64_t low = std::bit_cast<std::uint64_t>(y) & ((std::uint64_t{1} << 29) - 1);
  return low - ((std::uint64_t{1} << 28) - kBoundaryUlps) <= 2 * kBoundaryUlps;
}

template <std::size_t N>
float listed_or(const Exception (&list)[N], float x, float approx) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const Exception* it = std::lower_bound(
      list, list + N, bits, [](const Exception& e, std::uint32_t b) { return e.input < b; });
  if (it != list + N && it->input == bits) return std::bit_cast<float>(it->result);
  return approx;
}

}  // namespace

float log2_rounded(float x) {
  std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  if (u - 1u >= 0x7f7fffffu) {                          // +-0, negative, +inf or NaN
    if ((u & 0x7fffffffu) > 0x7f800000u) return x + x;  // NaN, quietened
    if ((u & 0x7fffffffu) == 0) return -std::numeric_limits<float>::infinity();
    if (u == 0x7f800000u) return x;
    return std::numeric_limits<float>::quiet_NaN();
  }
  // x = 2^e * (1 + fraction / 2^23).
  int e = static_cast<int>(u >> 23) - 127;
  if (u < 0x00800000u) {  // subnormal: bring the leading bit to bit 23
    const int shift = std::countl_zero(u) - 8;
    u <<= shift;
    e = -126 - shift;
  }
  const std::uint32_t fraction = u & 0x7fffffu;
  // h = 1 from sqrt(2) up: the reduction then works on m / 2 in [0.707, 1),
  // so that x just below a power of two keeps its relative accuracy.
  const int h = fraction >= 0x3504f4u ? 1 : 0;
  const rounded_math::Log2Entry& entry = kLog2Table[(fraction >> 16) + h];
  const double m = std::bit_cast<float>(fraction | 0x3f800000u);
  const double r = m * entry.c - 1.0;  // exact: m * c has at most 45 bits
  const double* a = kLog2Poly;
  const double p =
      r * (a[0] + r * (a[1] + r * (a[2] + r * (a[3] + r * (a[4] + r * (a[5] + r * a[6]))))));
  const double s = static_cast<double>(e + h) + entry.t_hi;  // exact
  const double y = s + (entry.t_lo + p);
  const float result = static_cast<float>(y);
  return near_boundary(y) ? listed_or(kLog2Exceptions, x, result) : result;
}

float exp2_rounded(float x) {
  if (x != x) return x + x;
  if (x >= 128.0f) return std::numeric_limits<float>::infinity();
  if (x <= -150.0f) return 0.0f;
  // x = k/64 + r with |r| <= 1/128, all exact: x * 64 has 24 bits, and adding
  // then removing 1.5 * 2^52 rounds it to the nearest integer.
  const double t = static_cast<double>(x) * 64.0;
  const double kd = (t + 0x1.8p52) - 0x1.8p52;
  const double r = (t - kd) * 0x1p-6;
  const int k = static_cast<int>(kd);
  const rounded_math::Exp2Entry& entry = kExp2Table[k & 63];
  const double* b = kExp2Poly;
  const double p = r * (b[0] + r * (b[1] + r * (b[2] + r * (b[3] + r * (b[4] + r * b[5])))));
  const double y = entry.hi + (entry.lo + entry.hi * p);
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>((k >> 6) + 1023) << 52);
  const double z = y * scale;  // exact: z stays far above double's subnormals
  const float result = static_cast<float>(z);
  // A subnormal result keeps fewer bits; those few inputs are always looked up.
  if (z < 0x1p-126 || near_boundary(z)) return listed_or(kExp2Exceptions, x, result);
  return result;
}

}  // namespace tamvox::engine
