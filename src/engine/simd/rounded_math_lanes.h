// The engine's log2 and 2^x (rounded_math.h) eight floats at a time, written
// with the compiler's vector types, so that it builds for every instruction
// set: each lane takes exactly the scalar functions' operations, in their
// order, on IEEE doubles without contraction, and the table entries come by
// one load a lane. A lane with a special input (and 2^x's listed exception)
// takes the scalar function instead, so every lane's result is the scalar
// one for every input (bench/rounded_math_exhaustive runs all of them).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX__) && !defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "engine/rounded_math.h"
#include "engine/rounded_math_tables.h"
#include "engine/simd/vector_types.h"

// Internal linkage: each kernel set's file builds its own copy with its own
// instruction set, and the linker must not fold them into one.
namespace tamvox::engine::lanes {
namespace {

inline constexpr int kLanes = 8;

using simd::Vec;

typedef Vec<kLanes>::Floats Floats;
typedef Vec<kLanes>::Ints Ints;
typedef Vec<kLanes>::Bits Bits;

// The doubles go by the widest vector the instruction set has, one part of
// the lanes after the other: a wider vector, split by the compiler, would
// interleave the parts and run out of registers.
#if defined(__AVX512F__)
inline constexpr int kPart = 8;
#else
inline constexpr int kPart = 4;
#endif
static_assert(kLanes % kPart == 0);

// Vectors pass by reference: a 32-byte vector by value would change the
// calling convention between the sets built with and without AVX.

// Whether any lane of a comparison's result is set.
inline bool any(const Ints& mask) {
#if defined(__AVX__) && !defined(__AVX512F__)
  // One test of all 256 bits (measured: the presets' frame 1 % faster on
  // AVX2, 1 % slower on AVX-512, which keeps the shuffles).
  const __m256i bits = reinterpret_cast<__m256i>(mask);
  return _mm256_testz_si256(bits, bits) == 0;
#else
  const Ints a = mask | __builtin_shufflevector(mask, mask, 4, 5, 6, 7, 0, 1, 2, 3);
  const Ints b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1, 2, 3, 0, 1);
  return (b[0] | b[1]) != 0;
#endif
}

// table[index] for each lane.
template <int N>
inline void gather(typename Vec<N>::Doubles& out, const double* table,
                   const typename Vec<N>::Bits& index) {
  if constexpr (N == 8) {
    out = typename Vec<N>::Doubles{table[index[0]], table[index[1]], table[index[2]],
                                   table[index[3]], table[index[4]], table[index[5]],
                                   table[index[6]], table[index[7]]};
  } else {
    static_assert(N == 4);
    out = typename Vec<N>::Doubles{table[index[0]], table[index[1]], table[index[2]],
                                   table[index[3]]};
  }
}

// The two doubles of table[index] for each lane, each entry by one load.
template <int N, typename Entry>
inline void gather_pairs(typename Vec<N>::Doubles& first, typename Vec<N>::Doubles& second,
                         const Entry* table, const typename Vec<N>::Bits& index) {
  static_assert(sizeof(Entry) == 2 * sizeof(double));
  typedef Vec<2>::Doubles Pair;
  typedef Vec<4>::Doubles Quad;
  Pair p[N];
  for (int i = 0; i < N; ++i) std::memcpy(&p[i], &table[index[i]], sizeof(Pair));
  const Quad a = __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3);
  const Quad b = __builtin_shufflevector(p[2], p[3], 0, 1, 2, 3);
  if constexpr (N == 8) {
    const Quad c = __builtin_shufflevector(p[4], p[5], 0, 1, 2, 3);
    const Quad d = __builtin_shufflevector(p[6], p[7], 0, 1, 2, 3);
    typedef Vec<8>::Doubles Eight;
    const Eight low = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    const Eight high = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7);
    first = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
    second = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
  } else {
    static_assert(N == 4);
    first = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    second = __builtin_shufflevector(a, b, 1, 3, 5, 7);
  }
}

// log2_of_bits(u, 127) of rounded_math.h for each lane.
template <int N>
inline void log2_part(typename Vec<N>::Floats& y, const typename Vec<N>::Bits& u) {
  using rounded_math::kLog2Poly;
  using rounded_math::kLog2Reduction;
  using rounded_math::kLog2Table;
  typedef typename Vec<N>::Floats Part;
  typedef typename Vec<N>::Ints PartInts;
  typedef typename Vec<N>::Bits PartBits;
  typedef typename Vec<N>::Doubles Doubles;
  const PartInts e = (PartInts)(u >> 23) - 127;
  const PartBits fraction = u & 0x7fffffu;
  const PartBits j = fraction >> 16;
  // m = 1 + fraction / 2^23, exact as a float and so as a double.
  const Doubles m = __builtin_convertvector((Part)(fraction | 0x3f800000u), Doubles);
  Doubles c, t_hi, t_lo;
  gather<N>(c, kLog2Reduction, j);
  gather_pairs<N>(t_hi, t_lo, kLog2Table, j);
  const double* a = kLog2Poly;
  const Doubles r = m * c - 1.0;
  const Doubles r2 = r * r;
  const Doubles r4 = r2 * r2;
  const Doubles s = __builtin_convertvector(e, Doubles) + t_hi;
  const Doubles t0 = t_lo + a[0] * r;
  const Doubles t1 = r2 * (a[1] + a[2] * r);
  const Doubles t2 = r4 * (a[3] + a[4] * r);
  const Doubles t3 = (r2 * (a[5] + a[6] * r)) * r4;
  y = __builtin_convertvector((s + t0) + ((t1 + t2) + t3), Part);
}

// exp2_in_range() of rounded_math.h, without the exception list, for each
// lane.
template <int N>
inline void exp2_part(typename Vec<N>::Floats& y, const typename Vec<N>::Floats& x) {
  using rounded_math::kExp2Poly;
  using rounded_math::kExp2Table;
  typedef typename Vec<N>::Floats Part;
  typedef typename Vec<N>::Ints PartInts;
  typedef typename Vec<N>::Bits PartBits;
  typedef typename Vec<N>::Doubles Doubles;
  typedef typename Vec<N>::Longs Longs;
  const Doubles xd = __builtin_convertvector(x, Doubles);
  const Doubles r = xd - ((xd + 0x1.8p46) - 0x1.8p46);
  const PartInts k = (PartInts)((PartBits)(x + 0x1.8p17f) & 0x7fffffu) - 0x400000;
  const PartBits entry = (PartBits)(k & 63);
  Doubles hi, lo;
  gather_pairs<N>(hi, lo, kExp2Table, entry);
  const Longs biased = __builtin_convertvector((k >> 6) + 1023, Longs);
  const Doubles scale = (Doubles)(biased << 52);
  hi = hi * scale;
  lo = lo * scale;
  const double* b = kExp2Poly;
  const Doubles r2 = r * r;
  const Doubles w = hi * r;
  const Doubles t0 = w * (b[0] + b[1] * r);
  const Doubles t1 = (w * r2) * (b[2] + b[3] * r);
  const Doubles t2 = (w * (r2 * r2)) * (b[4] + b[5] * r);
  const Doubles z = (hi + (lo + t0)) + (t1 + t2);
  y = __builtin_convertvector(z, Part);
}

// log2_rounded of each lane.
inline void log2_lanes(Floats& y, const Floats& x) {
  const Bits u = (Bits)x;  // a cast between vector types of one size keeps the bits
  const Ints special = u - 0x00800000u >= 0x7f000000u;
  if constexpr (kPart == kLanes) {
    log2_part<kLanes>(y, u);
  } else {
    typedef Vec<4>::Floats Half;
    Half low, high;
    log2_part<4>(low, __builtin_shufflevector(u, u, 0, 1, 2, 3));
    log2_part<4>(high, __builtin_shufflevector(u, u, 4, 5, 6, 7));
    y = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
  }
  if (any(special)) [[unlikely]] {
    for (int i = 0; i < kLanes; ++i) {
      if (special[i] != 0) y[i] = log2_rounded(x[i]);
    }
  }
}

// exp2_rounded of each lane.
inline void exp2_lanes(Floats& y, const Floats& x) {
  using rounded_math::kExp2Exceptions;
  const Bits bits = (Bits)x;
  Ints scalar = (bits & 0x7fffffffu) >= 0x43000000u;
  for (const rounded_math::Exception& listed : kExp2Exceptions) scalar |= bits == listed.input;
  if constexpr (kPart == kLanes) {
    exp2_part<kLanes>(y, x);
  } else {
    typedef Vec<4>::Floats Half;
    Half low, high;
    exp2_part<4>(low, __builtin_shufflevector(x, x, 0, 1, 2, 3));
    exp2_part<4>(high, __builtin_shufflevector(x, x, 4, 5, 6, 7));
    y = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
  }
  if (any(scalar)) [[unlikely]] {
    for (int i = 0; i < kLanes; ++i) {
      if (scalar[i] != 0) y[i] = exp2_rounded(x[i]);
    }
  }
}

}  // namespace
}  // namespace tamvox::engine::lanes
