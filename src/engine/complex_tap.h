// The arithmetic of one complex tap, for every shape that holds real and
// imaginary parts apart: plain floats (the reference path, the portable
// kernels, the vector kernels' tails) and the compiler's vectors (the
// lane-per-band kernels, a band a lane). Each is the plain expression in its
// order, so every lane rounds as the scalar code does. (The vector kernels
// over interleaved pairs form the same terms with swaps and sign flips:
// simd/fast_kernels_simd.h.)
#pragma once

namespace tamvox::engine {
// Internal linkage: units built for different instruction sets include
// this, and the linker must not keep one unit's copy for all.
namespace {

// Vectors go by reference: a 32-byte vector by value would change the
// calling convention between units built with and without AVX.

// The echo estimate's term w x: (wr xr - wi xi, wr xi + wi xr).
template <class V>
inline void product(V& re, V& im, const V& wr, const V& wi, const V& xr, const V& xi) {
  re = wr * xr - wi * xi;
  im = wr * xi + wi * xr;
}

// The term added onto the sums (re, im).
template <class V>
inline void add_product(V& re, V& im, const V& wr, const V& wi, const V& xr, const V& xi) {
  re = re + (wr * xr - wi * xi);
  im = im + (wr * xi + wi * xr);
}

// One coefficient step's term u conj(x), (ur xr + ui xi, ui xr - ur xi),
// added onto the coefficient (wr, wi).
template <class V>
inline void add_step(V& wr, V& wi, const V& ur, const V& ui, const V& xr, const V& xi) {
  wr = wr + (ur * xr + ui * xi);
  wi = wi + (ui * xr - ur * xi);
}

}  // namespace
}  // namespace tamvox::engine
