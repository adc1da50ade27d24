// The compiler's generic vector types (GCC and Clang, any target), the one
// place the engine names them: lanes of float, integer or double, each
// operation one IEEE operation a lane, so a loop over lanes keeps the plain
// code's rounding. The instruction set each file is built for decides which
// instructions carry them.
#pragma once

#include <cstdint>

namespace tamvox::engine::simd {

// N lanes of T.
template <class T, int N>
struct VectorOf {
  typedef T Type __attribute__((vector_size(sizeof(T) * N)));
};

template <class T, int N>
using Vector = typename VectorOf<T, N>::Type;

// The lanes of one width, as the lane-per-band kernels and the rounded math
// take them: floats, their 32-bit integers and bit patterns, and the doubles
// and 64-bit integers of the same lanes.
template <int N>
struct Vec {
  typedef Vector<float, N> Floats;
  typedef Vector<std::int32_t, N> Ints;
  typedef Vector<std::uint32_t, N> Bits;
  typedef Vector<double, N> Doubles;
  typedef Vector<std::int64_t, N> Longs;
};

}  // namespace tamvox::engine::simd
