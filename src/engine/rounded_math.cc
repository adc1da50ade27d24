// Correctly rounded binary32 log2 and exp2.
//
// An approximation in double precision, table-driven after Tang (P. T. P.
// Tang, "Table-driven implementation of the exponential function", ACM TOMS
// 15(2), 1989, and "... of the logarithm function", ACM TOMS 16(4), 1990),
// with relative error a few units of 2^-53, rounded once to binary32. That
// rounding is wrong only where the approximation lies within its error of a
// tie between two floats (Ziv, "Fast evaluation of elementary mathematical
// functions with correctly rounded last bit", ACM TOMS 17(3), 1991). Because
// binary32 has only 2^32 inputs, every one of them was run against an
// exactly resolved reference (the exhaustive check in bench/), and the few
// that round the wrong way are listed below with their correct results, as
// the binary32 work of Sibidanov, Zimmermann and Glondu ("The CORE-MATH
// project", ARITH 2022) does. Every operation is a single IEEE double (or,
// where exact, float) operation with no contraction, so the approximation,
// and with it the result, is the same on every processor.
//
// The approximation sits on the engine's serial chain from one sub-block to
// the next, so its operations are ordered for latency: no branch on the
// common path but the ones that are never taken, the polynomials by Estrin's
// scheme (a tree of products, three deep, instead of Horner's chain).
//
// Exact cases: log2 is rational only at powers of two, where the reduction
// gives r = 0 and the exact integer; 2^x is rational only at integer x, where
// r = 0 and the table's first entry 1 give the exact power (at x = -150 the
// exact 2^-150 is the tie between 0 and the least subnormal and goes to 0).
#include "engine/rounded_math.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/rounded_math_tables.h"

namespace tamvox::engine {
namespace {

using rounded_math::kExp2Poly;
using rounded_math::kExp2Table;
using rounded_math::kLog2Poly;
using rounded_math::kLog2Reduction;
using rounded_math::kLog2Table;

struct Exception {
  std::uint32_t input;
  std::uint32_t result;
};

// The inputs whose double approximation rounds to the wrong float, with
// their correct results; listed by `rounded_math_exhaustive --list`, which
// shows that every other input rounds right.
constexpr std::array<Exception, 0> kLog2Exceptions = {};
constexpr std::array<Exception, 1> kExp2Exceptions = {{
    {0xbcf3a937u, 0x3f7ac6b1u},  // -0x1.e7526ep-6 -> 0x1.f58d62p-1
}};

// y rounded to float, or the listed result of x. The lists are short, so a
// compare for each entry, whose branch is never taken on the common path,
// costs less than telling first whether y lies near a rounding boundary.
template <std::size_t N>
float checked(const std::array<Exception, N>& list, float x, double y) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  for (const Exception& e : list) {
    if (bits == e.input) [[unlikely]] {
      return std::bit_cast<float>(e.result);
    }
  }
  return static_cast<float>(y);
}

}  // namespace

float log2_rounded(float x) {
  std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  // x = 2^(u / 2^23 - bias) * (1 + fraction / 2^23); one test keeps every
  // positive normal x, the common case, on the straight path.
  int bias = 127;
  if (u - 0x00800000u >= 0x7f000000u) [[unlikely]] {
    if (u - 1u >= 0x7f7fffffu) {                          // +-0, negative, +inf or NaN
      if ((u & 0x7fffffffu) > 0x7f800000u) return x + x;  // NaN, quietened
      if ((u & 0x7fffffffu) == 0) return -std::numeric_limits<float>::infinity();
      if (u == 0x7f800000u) return x;
      return std::numeric_limits<float>::quiet_NaN();
    }
    // Subnormal: bring the leading bit to bit 23, where it reads as the
    // least normal exponent, and count the shift into the bias.
    const int shift = std::countl_zero(u) - 8;
    u <<= shift;
    bias += shift;
  }
  const int e = static_cast<int>(u >> 23) - bias;
  const std::uint32_t fraction = u & 0x7fffffu;
  // Entry j, the top 7 fraction bits. The last entry's c = 1/2 makes r exact
  // for x just below a power of two, whose logarithm keeps its relative
  // accuracy that way: y = (e + 1) + p.
  const std::uint32_t j = fraction >> 16;
  const rounded_math::Log2Entry& entry = kLog2Table[j];
  // m = 1 + fraction / 2^23 straight from the bits, without a conversion.
  const double m =
      std::bit_cast<double>((static_cast<std::uint64_t>(fraction) << 29) | 0x3ff0000000000000u);
  const double r = m * kLog2Reduction[j] - 1.0;  // exact: m * c has at most 45 bits
  // y = s + t_lo + a0 r + a1 r^2 + ... + a6 r^7 by Estrin's scheme: pairs of
  // terms, each times its power of r, summed so that the last product is
  // two additions from the end (Horner's chain is fourteen operations long).
  const double* a = kLog2Poly;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double s = static_cast<double>(e) + entry.t_hi;  // exact
  const double t0 = entry.t_lo + a[0] * r;
  const double t1 = r2 * (a[1] + a[2] * r);
  const double t2 = r4 * (a[3] + a[4] * r);
  const double t3 = (r2 * (a[5] + a[6] * r)) * r4;
  const double y = (s + t0) + ((t1 + t2) + t3);
  return checked(kLog2Exceptions, x, y);
}

float exp2_rounded(float x) {
  // One test keeps |x| < 128 on the straight path; from -150 to -128 (the
  // subnormal results) the same evaluation follows the special values.
  if ((std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) >= 0x43000000u) [[unlikely]] {
    if (x != x) return x + x;
    if (x >= 128.0f) return std::numeric_limits<float>::infinity();
    if (x <= -150.0f) return 0.0f;
  }
  // x = k/64 + r with |r| <= 1/128, all exact: adding then removing
  // 1.5 * 2^46 rounds x to the nearest multiple of 1/64. The float sum with
  // 1.5 * 2^17 rounds the same way, and sooner, and its low bits are k.
  const double xd = x;
  const double r = xd - ((xd + 0x1.8p46) - 0x1.8p46);
  const int k =
      static_cast<int>(std::bit_cast<std::uint32_t>(x + 0x1.8p17f) & 0x7fffffu) - 0x400000;
  const rounded_math::Exp2Entry& entry = kExp2Table[k & 63];
  // 2^(k/64) = 2^(k >> 6) * (hi + lo), scaled exactly: the products stay far
  // above double's subnormals.
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>((k >> 6) + 1023) << 52);
  const double hi = entry.hi * scale;
  const double lo = entry.lo * scale;
  // hi + lo + hi (b0 r + ... + b5 r^6), Estrin's scheme with hi taken into
  // the pairs of terms, so that the last product is two additions from the
  // end.
  const double* b = kExp2Poly;
  const double r2 = r * r;
  const double w = hi * r;
  const double t0 = w * (b[0] + b[1] * r);
  const double t1 = (w * r2) * (b[2] + b[3] * r);
  const double t2 = (w * (r2 * r2)) * (b[4] + b[5] * r);
  const double z = (hi + (lo + t0)) + (t1 + t2);
  return checked(kExp2Exceptions, x, z);
}

}  // namespace tamvox::engine
