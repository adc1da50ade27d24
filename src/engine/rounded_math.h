// The engine's own binary32 log2 and exp2, correctly rounded (round to
// nearest, ties to even) for every input, so that the engine's output does
// not depend on the C library or the processor it runs on.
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
// The functions sit on the engine's serial chain from one sub-block to the
// next, so they are written for latency: the common path is inline here
// (a call would also make the caller spill its vector registers), with no
// branch but ones that are never taken there, and the polynomials go by
// Estrin's scheme (a tree of products, three deep, instead of Horner's
// chain). The special inputs are in rounded_math.cc.
//
// Exact cases: log2 is rational only at powers of two, where the reduction
// gives r = 0 and the exact integer; 2^x is rational only at integer x, where
// r = 0 and the table's first entry 1 give the exact power (at x = -150 the
// exact 2^-150 is the tie between 0 and the least subnormal and goes to 0).
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

#include <bit>
#include <cstdint>

#include "engine/rounded_math_tables.h"

namespace tamvox::engine {

namespace rounded_math {

// The inputs whose double approximation of 2^x rounds to the wrong float,
// with their correct results; listed by `rounded_math_exhaustive --list`,
// which shows that every other input of either function rounds right (log2
// has none).
struct Exception {
  std::uint32_t input;
  std::uint32_t result;
};
inline constexpr Exception kExp2Exceptions[] = {
    {0xbcf3a937u, 0x3f7ac6b1u},  // -0x1.e7526ep-6 -> 0x1.f58d62p-1
};

// log2 of 2^(u / 2^23 - bias) * (1 + (u mod 2^23) / 2^23), u < 2^31.
static inline float log2_of_bits(std::uint32_t u, int bias) {
  const int e = static_cast<int>(u >> 23) - bias;
  const std::uint32_t fraction = u & 0x7fffffu;
  // Entry j, the top 7 fraction bits. The last entry's c = 1/2 makes r exact
  // for x just below a power of two, whose logarithm keeps its relative
  // accuracy that way: y = (e + 1) + p.
  const std::uint32_t j = fraction >> 16;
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
  const double s = static_cast<double>(e) + kLog2Table[j].t_hi;  // exact
  const double t0 = kLog2Table[j].t_lo + a[0] * r;
  const double t1 = r2 * (a[1] + a[2] * r);
  const double t2 = r4 * (a[3] + a[4] * r);
  const double t3 = (r2 * (a[5] + a[6] * r)) * r4;
  return static_cast<float>((s + t0) + ((t1 + t2) + t3));
}

// 2^x for -150 < x < 128.
static inline float exp2_in_range(float x) {
  // x = k/64 + r with |r| <= 1/128, all exact: adding then removing
  // 1.5 * 2^46 rounds x to the nearest multiple of 1/64. The float sum with
  // 1.5 * 2^17 rounds the same way, and sooner, and its low bits are k.
  const double xd = x;
  const double r = xd - ((xd + 0x1.8p46) - 0x1.8p46);
  const int k =
      static_cast<int>(std::bit_cast<std::uint32_t>(x + 0x1.8p17f) & 0x7fffffu) - 0x400000;
  const Exp2Entry& entry = kExp2Table[k & 63];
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
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  for (const Exception& listed : kExp2Exceptions) {
    if (bits == listed.input) [[unlikely]] {
      return std::bit_cast<float>(listed.result);
    }
  }
  return static_cast<float>(z);
}

// +-0, negative, subnormal, +inf and NaN x.
float log2_special(float x);
// |x| >= 128 and NaN.
float exp2_special(float x);

}  // namespace rounded_math

// log2(x): -inf at +-0, NaN below 0 and for NaN, +inf at +inf.
static inline float log2_rounded(float x) {
  const std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  // One test keeps every positive normal x on the straight path.
  if (u - 0x00800000u >= 0x7f000000u) [[unlikely]] {
    return rounded_math::log2_special(x);
  }
  return rounded_math::log2_of_bits(u, 127);
}

// 2^x: +inf from 128 up, +0 at -150 and below, NaN for NaN.
static inline float exp2_rounded(float x) {
  if ((std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) >= 0x43000000u) [[unlikely]] {
    return rounded_math::exp2_special(x);
  }
  return rounded_math::exp2_in_range(x);
}

}  // namespace tamvox::engine
