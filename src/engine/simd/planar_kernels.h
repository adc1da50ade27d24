// Echo estimate and coefficient step of one-sub-block adaptation over a
// lane-per-band copy of the filters (see PlanarJob in fast_kernels.h), written
// once with the compiler's vector types and built into every kernel set, so
// each set's instructions carry it. Every lane takes exactly the operations of
// the plain per-band code, in its order; a lane past its band's length
// computes values that nothing reads. The loops are unrolled four times:
// the passes are bound by how many instructions they issue (measured: a
// fifth faster than without).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/complex_tap.h"
#include "engine/fast_kernels.h"
#include "engine/simd/vector_types.h"

// Internal linkage: each kernel set's file builds its own copy with its own
// instruction set, and the linker must not fold them into one.
namespace tamvox::engine::planar {
namespace {

typedef simd::Vector<float, kPlanarLanes> Lanes;

// Vectors pass by reference: a 32-byte vector by value would change the
// calling convention between the sets built with and without AVX.
inline void load(Lanes& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

inline void store(float* p, const Lanes& v) {
  std::memcpy(p, &v, sizeof v);
}

inline void store_sums(const PlanarJob& job, int stop, const Lanes& re, const Lanes& im) {
  store(job.sums + 2 * kPlanarLanes * stop, re);
  store(job.sums + 2 * kPlanarLanes * stop + kPlanarLanes, im);
}

// The sums of sub-block s with the current coefficients.
inline void estimate(const PlanarJob& job, int s) {
  const float* x_re = job.line_re + kPlanarLanes * (job.first - s);
  const float* x_im = job.line_im + kPlanarLanes * (job.first - s);
  // Locals, so that no store can be taken to change them.
  const float* const w_re = job.coef_re;
  const float* const w_im = job.coef_im;
  Lanes re = {};
  Lanes im = {};
  int k = 0;
  for (int stop = 0; stop < job.stop_count; ++stop) {
#pragma GCC unroll 4
    for (const int end = job.stops[stop]; k < end; ++k) {
      const int at = kPlanarLanes * k;
      Lanes wr, wi, xr, xi;
      load(wr, w_re + at);
      load(wi, w_im + at);
      load(xr, x_re + at);
      load(xi, x_im + at);
      add_product(re, im, wr, wi, xr, xi);
    }
    store_sums(job, stop, re, im);
  }
}

// With eight-float registers (AVX), two taps an iteration (every stop is
// even): the first tap's samples serve the second's sum in the registers
// they were loaded into, where handing them on from one iteration to the
// next took a move each (measured: one instruction a tap fewer, the pass 1 %
// faster on AVX2). Split over four-float registers the same form takes more
// instructions (SSE2 and the portable set: 1.2 % more a frame).
#if defined(__AVX__)
inline constexpr bool kTwoTapsAnIteration = true;
#else
inline constexpr bool kTwoTapsAnIteration = false;
#endif

// The coefficient step with sub-block s's window and the normalised
// residuals u; with Next, the sums of sub-block s + 1 with the stepped
// coefficients in the same pass. That sub-block's window is this one moved
// on by a sample, so each sample read for the step serves the next tap's sum.
template <bool Next>
void step(const PlanarJob& job, int s, const float* u) {
  const float* x_re = job.line_re + kPlanarLanes * (job.first - s);
  const float* x_im = job.line_im + kPlanarLanes * (job.first - s);
  Lanes ur, ui;
  load(ur, u);
  load(ui, u + kPlanarLanes);
  Lanes er = {};
  Lanes ei = {};
  if constexpr (Next) {
    load(er, x_re - kPlanarLanes);
    load(ei, x_im - kPlanarLanes);
  }
  // Locals, so that no store can be taken to change them.
  float* const w_re = job.coef_re;
  float* const w_im = job.coef_im;
  float* const sums = job.sums;
  const int stop_count = job.stop_count;
  int stops[kBandCount];
  for (int i = 0; i < stop_count; ++i) stops[i] = job.stops[i];
  Lanes re = {};
  Lanes im = {};
  // Tap `at` with its samples x and the next window's samples n.
  const auto tap = [&](int at, const Lanes& xr, const Lanes& xi, const Lanes& nr, const Lanes& ni) {
    Lanes wr, wi;
    load(wr, w_re + at);
    load(wi, w_im + at);
    add_step(wr, wi, ur, ui, xr, xi);  // see pass_pairs on the real band's lane
    store(w_re + at, wr);
    store(w_im + at, wi);
    if constexpr (Next) add_product(re, im, wr, wi, nr, ni);
  };
  int k = 0;
  for (int stop = 0; stop < stop_count; ++stop) {
    const int end = stops[stop];
    if constexpr (kTwoTapsAnIteration) {
#pragma GCC unroll 2
      for (; k < end; k += 2) {
        const int at = kPlanarLanes * k;
        Lanes xr, xi;
        load(xr, x_re + at);
        load(xi, x_im + at);
        tap(at, xr, xi, er, ei);
        load(er, x_re + at + kPlanarLanes);
        load(ei, x_im + at + kPlanarLanes);
        tap(at + kPlanarLanes, er, ei, xr, xi);
      }
    } else {
#pragma GCC unroll 4
      for (; k < end; ++k) {
        const int at = kPlanarLanes * k;
        Lanes xr, xi;
        load(xr, x_re + at);
        load(xi, x_im + at);
        tap(at, xr, xi, er, ei);
        er = xr;
        ei = xi;
      }
    }
    if constexpr (Next) {
      store(sums + 2 * kPlanarLanes * stop, re);
      store(sums + 2 * kPlanarLanes * stop + kPlanarLanes, im);
    }
  }
}

inline void step_only(const PlanarJob& job, int s, const float* u) {
  step<false>(job, s, u);
}

inline void step_then_estimate(const PlanarJob& job, int s, const float* u) {
  step<true>(job, s, u);
}

// --- Two taps a vector (sets with 16-float vectors) --------------------------
// The lanes of two neighbouring taps side by side: each coefficient's step is
// its own. The sums sit in one vector, real parts then imaginary parts (as an
// entry pair of `sums`), and each adds tap k's terms and then tap k + 1's.
// Every stop is even (band lengths are; see PlanarJob).

typedef simd::Vector<float, 2 * kPlanarLanes> Wide;

inline void load(Wide& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

inline void store(float* p, const Wide& v) {
  std::memcpy(p, &v, sizeof v);
}

// Keeps a loaded vector in a register: the compiler would otherwise fold
// the load into each of its uses, loading it again for each, and these
// passes are bound by the first-level cache (measured: the pass a quarter
// faster; with AVX2's sixteen registers the same is slower, so only here).
inline void keep_in_register(Wide& v) {
#if defined(__x86_64__) && defined(__AVX512F__)
  __asm__("" : "+v"(v));
#else
  (void)v;
#endif
}

inline void widen(Wide& w, const Lanes& v) {
  w = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Two taps' real terms re and imaginary terms im into the sums.
inline void add_two_taps(Wide& sums, const Wide& re, const Wide& im) {
  const Wide first =
      __builtin_shufflevector(re, im, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  const Wide second =
      __builtin_shufflevector(re, im, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  sums = sums + first;
  sums = sums + second;
}

// With Step, the coefficient step with sub-block s's window and the
// normalised residuals u; with Next, the sums of sub-block s + 1 with the
// (stepped) coefficients, whose window is one entry nearer the newest sample.
template <bool Step, bool Next>
void pass_pairs(const PlanarJob& job, int s, const float* u) {
  const float* const x_re = job.line_re + kPlanarLanes * (job.first - s);
  const float* const x_im = job.line_im + kPlanarLanes * (job.first - s);
  float* const w_re = job.coef_re;
  float* const w_im = job.coef_im;
  float* const out = job.sums;
  const int stop_count = job.stop_count;
  int stops[kBandCount];
  for (int i = 0; i < stop_count; ++i) stops[i] = job.stops[i];
  Wide ur2 = {};
  Wide ui2 = {};
  if constexpr (Step) {
    Lanes ur, ui;
    load(ur, u);
    load(ui, u + kPlanarLanes);
    widen(ur2, ur);
    widen(ui2, ui);
  }
  Wide sums = {};
  int k = 0;
  for (int stop = 0; stop < stop_count; ++stop) {
    const int end = stops[stop];
#pragma GCC unroll 4
    for (; k < end; k += 2) {
      const int at = kPlanarLanes * k;
      Wide wr, wi;
      load(wr, w_re + at);
      load(wi, w_im + at);
      if constexpr (Step) {
        Wide xr, xi;
        load(xr, x_re + at);
        load(xi, x_im + at);
        keep_in_register(xr);
        keep_in_register(xi);
        // A real band's imaginary coefficient gains (-0) * x - u * (+0), a
        // zero, and +0 plus a zero stays +0. Samples and residuals are
        // limited to [-1, 1), never infinite, so that term is a NaN only with
        // x or u a NaN, which makes the real coefficient a NaN in the same
        // step; the sums then pass on that NaN, the first operand's (x86 and
        // Arm keep it). Lanes 6 and 7 stay 0 throughout.
        add_step(wr, wi, ur2, ui2, xr, xi);
        store(w_re + at, wr);
        store(w_im + at, wi);
      } else {
        keep_in_register(wr);
        keep_in_register(wi);
      }
      if constexpr (Next) {
        Wide er, ei;
        load(er, x_re + at - kPlanarLanes);
        load(ei, x_im + at - kPlanarLanes);
        keep_in_register(er);
        keep_in_register(ei);
        Wide re, im;
        product(re, im, wr, wi, er, ei);
        add_two_taps(sums, re, im);
      }
    }
    if constexpr (Next) store(out + 2 * kPlanarLanes * stop, sums);
  }
}

inline void estimate_pairs(const PlanarJob& job, int s) {
  pass_pairs<false, true>(job, s - 1, nullptr);
}

inline void step_pairs_only(const PlanarJob& job, int s, const float* u) {
  pass_pairs<true, false>(job, s, u);
}

inline void step_pairs_then_estimate(const PlanarJob& job, int s, const float* u) {
  pass_pairs<true, true>(job, s, u);
}

}  // namespace
}  // namespace tamvox::engine::planar
