// Kernels of the optimised path on four-lane float vectors, written once over
// an instruction set's operations `Ops` (fast_kernels_sse2.cc,
// fast_kernels_neon.cc). Every operation is one IEEE single-precision
// operation per lane, never fused, so each lane rounds exactly as the plain
// code; the lanes hold independent sums (sub-blocks of one band in the echo
// estimate, consecutive coefficients in the update, branches and bins in the
// filterbank), each adding its terms in the plain order.
//
// Ops provides, on a vector type V of four floats:
//   zero(), load(p), store(p, v), load2(p) / store2(p, v) (lanes 0 and 1),
//   load1(p) / store1(p, v) (lane 0), set1(x), add, sub, mul,
//   swap_pairs (lanes 1 0 3 2), swap_halves (2 3 0 1), reverse (3 2 1 0),
//   negate_even / negate_odd (the sign of lanes 0 and 2 / 1 and 3 flipped), abs,
//   larger(a, b) (per lane a > b ? a : b, so b where a is NaN),
//   keep_lane0(a, b) (lane 0 of a, lanes 1 to 3 of b),
//   with_lane2(a, x) (a with x in lane 2),
//   extract<K>(a, b) (lanes K..K+3 of a then b, K = 1..3).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/simd/planar_kernels.h"
#include "engine/filterbank_tables.h"

namespace tamvox::engine::simd4 {

constexpr int kBranches = kTransformLength;  // 11
constexpr int kBins = 5;                     // complex bins 1..5

template <class Ops>
struct Kernels {
  using V = typename Ops::V;

  // (a0 - b0, a1 + b1, a2 - b2, a3 + b3): a - b is a + (-b) exactly.
  static V addsub(V a, V b) { return Ops::add(a, Ops::negate_even(b)); }

  // -------------------------------------------------------------------------
  // Echo estimate: lanes are consecutive sub-blocks of one band; for a fixed
  // tap their samples are consecutive in the delay line, so one load serves
  // all lanes, and each lane's sum runs over k upward. Bands run side by
  // side so that their add chains overlap.

  // Two or one complex samples a vector.
  struct TwoPairs {
    static V load(const float* p) { return Ops::load(p); }
    static void store(float* p, V v) { Ops::store(p, v); }
  };
  struct OnePair {
    static V load(const float* p) { return Ops::load2(p); }
    static void store(float* p, V v) { Ops::store2(p, v); }
  };
  // Two or one real samples a vector.
  using TwoReals = OnePair;
  struct OneReal {
    static V load(const float* p) { return Ops::load1(p); }
    static void store(float* p, V v) { Ops::store1(p, v); }
  };

  // One tap of a complex band: (wr*xr - wi*xi, wr*xi + wi*xr) per pair.
  template <class P>
  static V complex_tap(const float* c, const float* x) {
    const V xv = P::load(x);
    const V p = Ops::mul(Ops::set1(c[0]), xv);
    const V q = Ops::mul(Ops::set1(c[1]), Ops::swap_pairs(xv));
    return addsub(p, q);
  }

  template <class P>
  static V complex_taps(V acc, const EstimateBand& b, int j, int from) {
    const float* x = b.first + 2 * j;
    for (int k = from; k < b.n; ++k) acc = Ops::add(acc, complex_tap<P>(b.coef + 2 * k, x - 2 * k));
    return acc;
  }

  // The plain real term coef[k] * x[-k].
  template <class R>
  static V real_taps(V acc, const EstimateBand& b, int j, int from) {
    const float* x = b.first + j;
    for (int k = from; k < b.n; ++k)
      acc = Ops::add(acc, Ops::mul(Ops::set1(b.coef[k]), R::load(x - k)));
    return acc;
  }

  // Up to three complex bands and optionally the real band, lanes from
  // sub-block j.
  template <class P, class R, int B, bool WithReal>
  static void estimate_group(const EstimateBand* c, const EstimateBand& real, int j) {
    V a0 = Ops::zero();
    V a1 = Ops::zero();
    V a2 = Ops::zero();
    V ar = Ops::zero();
    int common = WithReal ? real.n : c[0].n;
    for (int b = 0; b < B; ++b) common = std::min(common, c[b].n);
    const float* x0 = B > 0 ? c[0].first + 2 * j : nullptr;
    const float* x1 = B > 1 ? c[1].first + 2 * j : nullptr;
    const float* x2 = B > 2 ? c[2].first + 2 * j : nullptr;
    const float* xr = WithReal ? real.first + j : nullptr;
    for (int k = 0; k < common; ++k) {
      if constexpr (B > 0) a0 = Ops::add(a0, complex_tap<P>(c[0].coef + 2 * k, x0 - 2 * k));
      if constexpr (B > 1) a1 = Ops::add(a1, complex_tap<P>(c[1].coef + 2 * k, x1 - 2 * k));
      if constexpr (B > 2) a2 = Ops::add(a2, complex_tap<P>(c[2].coef + 2 * k, x2 - 2 * k));
      if constexpr (WithReal) ar = Ops::add(ar, Ops::mul(Ops::set1(real.coef[k]), R::load(xr - k)));
    }
    if constexpr (B > 0) P::store(c[0].out + 2 * j, complex_taps<P>(a0, c[0], j, common));
    if constexpr (B > 1) P::store(c[1].out + 2 * j, complex_taps<P>(a1, c[1], j, common));
    if constexpr (B > 2) P::store(c[2].out + 2 * j, complex_taps<P>(a2, c[2], j, common));
    if constexpr (WithReal) R::store(real.out + j, real_taps<R>(ar, real, j, common));
  }

  // All bands for the lanes from sub-block j: complex bands in groups of
  // three or two, the real band with the last group.
  template <class P, class R>
  static void estimate_lanes(const EstimateJob& job, int j) {
    int b = 0;
    int left = job.complex_count;
    while (left > 3 || (left == 3 && job.has_real)) {
      const int take = left == 4 || (left == 3 && job.has_real) ? 2 : 3;
      if (take == 3) {
        estimate_group<P, R, 3, false>(job.complex + b, job.real, j);
      } else {
        estimate_group<P, R, 2, false>(job.complex + b, job.real, j);
      }
      b += take;
      left -= take;
    }
    const EstimateBand* rest = job.complex + b;
    if (job.has_real) {
      switch (left) {
        case 0:
          estimate_group<P, R, 0, true>(rest, job.real, j);
          break;
        case 1:
          estimate_group<P, R, 1, true>(rest, job.real, j);
          break;
        default:
          estimate_group<P, R, 2, true>(rest, job.real, j);
          break;
      }
    } else {
      switch (left) {
        case 0:
          break;
        case 1:
          estimate_group<P, R, 1, false>(rest, job.real, j);
          break;
        case 2:
          estimate_group<P, R, 2, false>(rest, job.real, j);
          break;
        default:
          estimate_group<P, R, 3, false>(rest, job.real, j);
          break;
      }
    }
  }

  static void estimate(const EstimateJob& job) {
    int j = 0;
    for (; j + 2 <= job.count; j += 2) estimate_lanes<TwoPairs, TwoReals>(job, j);
    for (; j < job.count; ++j) estimate_lanes<OnePair, OneReal>(job, j);
  }

  // -------------------------------------------------------------------------
  // Coefficient step: lanes are consecutive coefficients, held in reverse
  // lane order to meet the samples as loaded (older samples lie lower);
  // each coefficient gains its L terms in the plain order, j = L-1 down to 0.

  template <int L>
  static void step_real_fixed(float* w, const float* u, const float* newest, int n) {
    V uj[L];
    for (int j = 0; j < L; ++j) uj[j] = Ops::set1(u[j]);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
      V wv = Ops::reverse(Ops::load(w + c));
      const float* x = newest - (c + 3 + L - 1);
      for (int j = L - 1; j >= 0; --j) wv = Ops::add(wv, Ops::mul(uj[j], Ops::load(x + j)));
      Ops::store(w + c, Ops::reverse(wv));
    }
    for (; c < n; ++c) {
      float acc = w[c];
      for (int j = L - 1; j >= 0; --j) acc = acc + u[j] * newest[-(c + L - 1 - j)];
      w[c] = acc;
    }
  }

  // Per lane pair: (ur, -ur)*(xr, xi) + (ui, ui)*(xi, xr) =
  // (ur*xr + ui*xi, ui*xr - ur*xi), the plain terms exactly.
  template <int L>
  static void step_complex_fixed(float* w, const float* u, const float* newest, int n) {
    V u_re[L];
    V u_im[L];
    for (int j = 0; j < L; ++j) {
      u_re[j] = Ops::negate_odd(Ops::set1(u[2 * j]));
      u_im[j] = Ops::set1(u[2 * j + 1]);
    }
    int c = 0;
    for (; c + 2 <= n; c += 2) {
      V wv = Ops::swap_halves(Ops::load(w + 2 * c));
      const float* x = newest - 2 * (c + 1 + L - 1);
      for (int j = L - 1; j >= 0; --j) {
        const V xv = Ops::load(x + 2 * j);
        const V a = Ops::mul(u_re[j], xv);
        const V b = Ops::mul(u_im[j], Ops::swap_pairs(xv));
        wv = Ops::add(wv, Ops::add(a, b));
      }
      Ops::store(w + 2 * c, Ops::swap_halves(wv));
    }
    for (; c < n; ++c) {
      float wr = w[2 * c];
      float wi = w[2 * c + 1];
      for (int j = L - 1; j >= 0; --j) {
        const float* x = newest - 2 * (c + L - 1 - j);
        const float ur = u[2 * j];
        const float ui = u[2 * j + 1];
        wr = wr + (ur * x[0] + ui * x[1]);
        wi = wi + (ui * x[0] - ur * x[1]);
      }
      w[2 * c] = wr;
      w[2 * c + 1] = wi;
    }
  }

  static void step_real(float* w, const float* u, const float* newest, int n, int block_len) {
    switch (block_len) {
      case 1:
        return step_real_fixed<1>(w, u, newest, n);
      case 2:
        return step_real_fixed<2>(w, u, newest, n);
      case 3:
        return step_real_fixed<3>(w, u, newest, n);
      case 4:
        return step_real_fixed<4>(w, u, newest, n);
      default:
        return step_real_fixed<5>(w, u, newest, n);
    }
  }

  static void step_complex(float* w, const float* u, const float* newest, int n, int block_len) {
    switch (block_len) {
      case 1:
        return step_complex_fixed<1>(w, u, newest, n);
      case 2:
        return step_complex_fixed<2>(w, u, newest, n);
      case 3:
        return step_complex_fixed<3>(w, u, newest, n);
      case 4:
        return step_complex_fixed<4>(w, u, newest, n);
      default:
        return step_complex_fixed<5>(w, u, newest, n);
    }
  }

  // -------------------------------------------------------------------------
  // Block scaling helpers. The maximum of a set does not depend on the order
  // it is taken in; larger() skips NaN as the plain comparison does.

  static float max_abs(const float* values, int count) {
    V m4 = Ops::zero();
    int k = 0;
    for (; k + 4 <= count; k += 4) m4 = Ops::larger(Ops::abs(Ops::load(values + k)), m4);
    alignas(16) float lanes[4];
    Ops::store(lanes, m4);
    float m = 0.0f;
    for (const float a : lanes) {
      if (a > m) m = a;
    }
    for (; k < count; ++k) {
      const float a = std::fabs(values[k]);
      if (a > m) m = a;
    }
    return m;
  }

  static void scale(float* values, int count, float factor) {
    const V f = Ops::set1(factor);
    int k = 0;
    for (; k + 4 <= count; k += 4) Ops::store(values + k, Ops::mul(Ops::load(values + k), f));
    for (; k < count; ++k) values[k] = values[k] * factor;
  }

  // -------------------------------------------------------------------------
  // Filterbank. Vectors at lanes 0..3, 4..7 and 7..10 cover the 11 branches
  // or bins (lane 7 formed twice, identically); the inverse transform's 11
  // outputs sit at 0..3, 4..7 and (8, 9, 10, 0). Both directions keep their
  // data in registers between steps: a load that spans several recent
  // stores waits for them to reach the cache.

  struct Tables {
    // Forward transform, per input m: the multiplier of v[m] for each entry
    // of the subband vector (1 for Z0, then cos, sin of bins 1..5).
    alignas(16) float forward[kBranches][16];
    // Per-term scale: 1 for Z0 (summed unscaled), 1/16 for the bins.
    alignas(16) float term_scale[12];
    // Final scale before the gain: 1/16 for Z0, 1 for Re, -1 for Im.
    alignas(16) float final_scale[12];
    // Inverse transform, per bin k = 1..5: cos and sin for outputs n = 0..9.
    alignas(16) float inverse_cos[kBins][16];
    alignas(16) float inverse_sin[kBins][16];
    // Time-reversed prototype, zero beyond its 77 taps.
    alignas(16) float reversed_proto[kRingSize];
  };

  static Tables build_tables() {
    Tables t{};
    const auto cosine = [](int a) { return kTwiddles[2 * ((a - 1) % kBranches)]; };
    const auto sine = [](int a) { return kTwiddles[2 * ((a - 1) % kBranches) + 1]; };
    for (int m = 0; m < kBranches; ++m) {
      t.forward[m][0] = 1.0f;
      for (int k = 1; k <= kBins; ++k) {
        t.forward[m][2 * k - 1] = cosine(k * (m + 1));
        t.forward[m][2 * k] = sine(k * (m + 1));
      }
    }
    t.term_scale[0] = 1.0f;
    t.final_scale[0] = 1.0f / 16.0f;
    for (int s = 1; s < kSubbandVectorSize; ++s) {
      t.term_scale[s] = 1.0f / 16.0f;
      t.final_scale[s] = s % 2 == 1 ? 1.0f : -1.0f;
    }
    for (int k = 1; k <= kBins; ++k) {
      for (int n = 0; n < kBranches - 1; ++n) {
        t.inverse_cos[k - 1][n] = cosine(k * (n + 1));
        t.inverse_sin[k - 1][n] = sine(k * (n + 1));
      }
      // Column 11 repeats output 0 for the vector (8, 9, -, 0).
      t.inverse_cos[k - 1][11] = cosine(k);
      t.inverse_sin[k - 1][11] = sine(k);
    }
    for (int l = 0; l < kPrototypeLength; ++l) {
      t.reversed_proto[l] = kPrototypeFilter[kPrototypeLength - 1 - l];
    }
    return t;
  }

  static const Tables& tables() {
    static const Tables t = build_tables();
    return t;
  }

  static constexpr int kBranchOffsets[3] = {0, 4, 7};

  // Polyphase folding, branch i in lane i, taps t upward: each tap's 11
  // samples ring[(newest + 11 t + i) mod 80] against h[11 t + i].

  // Four samples from ring position P (known when compiling) on; across the
  // end of the ring, put together in registers from the two loads either
  // side, so that no load meets a partly overlapping store.
  template <int P>
  static V ring_samples(const float* ring) {
    if constexpr (P + 4 <= kRingSize) {
      return Ops::load(ring + P);
    } else {
      return Ops::template extract<P - (kRingSize - 4)>(Ops::load(ring + kRingSize - 4),
                                                        Ops::load(ring));
    }
  }

  template <int Tap, int Newest>
  static void add_tap(const float* ring, const float* h, V* u) {
    constexpr int d = kBranches * Tap;
    constexpr int s = (Newest + d) % kRingSize;
    const V x[3] = {ring_samples<s>(ring), ring_samples<(s + 4) % kRingSize>(ring),
                    ring_samples<(s + 7) % kRingSize>(ring)};
    for (int v = 0; v < 3; ++v) {
      u[v] = Ops::add(u[v], Ops::mul(x[v], Ops::load(h + d + kBranchOffsets[v])));
    }
  }

  // Taps 1 .. 6, in order.
  template <int Newest, int... T>
  static void add_taps(const float* ring, const float* h, V* u,
                       std::integer_sequence<int, 0, T...>) {
    (add_tap<T, Newest>(ring, h, u), ...);
  }

  // The folding for the newest sample at ring position Newest. Tap 0's first
  // eight samples are the sub-block just stored, taken from the registers
  // `fresh` (newest first) instead of being loaded back.
  template <int Newest>
  static void fold(const float* ring, const float* h, const V* fresh, V* u) {
    const V x[3] = {fresh[0], fresh[1],
                    Ops::template extract<3>(fresh[1], Ops::load(ring + (Newest + 8) % kRingSize))};
    for (int v = 0; v < 3; ++v) {
      u[v] = Ops::add(Ops::zero(), Ops::mul(x[v], Ops::load(h + kBranchOffsets[v])));
    }
    add_taps<Newest>(ring, h, u, std::make_integer_sequence<int, kPrototypeTapsPerBranch>{});
  }

  // The insertion and folding for any ring position: the one tap whose 11
  // positions straddle the end of the ring is gathered first.
  static void fold_anywhere(FilterbankScratch* scratch, const float* h, const float* input, V* u) {
    float* ring = scratch->ring;
    int pos = scratch->ring_pos;
    for (int k = 0; k < kSubBlockSamples; ++k) {
      ring[pos] = input[k];
      pos = pos == 0 ? kRingSize - 1 : pos - 1;
    }
    scratch->ring_pos = static_cast<std::int16_t>(pos);
    const int newest = (pos + 1) % kRingSize;
    for (int v = 0; v < 3; ++v) u[v] = Ops::zero();
    for (int tap = 0; tap < kPrototypeTapsPerBranch; ++tap) {
      const int d = kBranches * tap;
      int start = newest + d;
      if (start >= kRingSize) start -= kRingSize;
      alignas(16) float seam[12];
      const float* x = ring + start;
      if (start + kBranches > kRingSize) {
        for (int i = 0; i < kBranches; ++i) {
          const int p = start + i;
          seam[i] = ring[p < kRingSize ? p : p - kRingSize];
        }
        x = seam;
      }
      for (int v = 0; v < 3; ++v) {
        const int o = kBranchOffsets[v];
        u[v] = Ops::add(u[v], Ops::mul(Ops::load(x + o), Ops::load(h + d + o)));
      }
    }
  }

  static void analyse(Filterbank* bank, const float* input) {
    const FilterbankSetup& setup = *bank->setup;
    FilterbankScratch& scratch = *bank->scratch;
    const Tables& t = tables();
    float* ring = scratch.ring;
    const float* h = setup.proto;
    V u[3];

    // Samples go in at descending positions. From the reset on, the
    // position is a multiple of 8, the newest sample lands at 8 j + 1 and
    // the folding runs with every position fixed; any other position takes
    // the general path.
    const int pos = scratch.ring_pos;
    if (pos % kSubBlockSamples == 0 && pos >= 0 && pos < kRingSize) {
      const V fresh[2] = {Ops::reverse(Ops::load(input + 4)), Ops::reverse(Ops::load(input))};
      if (pos > 0) {
        Ops::store(ring + pos - 7, fresh[0]);
        Ops::store(ring + pos - 3, fresh[1]);
      } else {
        ring[0] = input[0];
        for (int k = 1; k < kSubBlockSamples; ++k) ring[kRingSize - k] = input[k];
      }
      const int newest = pos > 0 ? pos - 7 : kRingSize - 7;
      scratch.ring_pos = static_cast<std::int16_t>(newest - 1);
      switch (newest / kSubBlockSamples) {
        case 0:
          fold<1>(ring, h, fresh, u);
          break;
        case 1:
          fold<9>(ring, h, fresh, u);
          break;
        case 2:
          fold<17>(ring, h, fresh, u);
          break;
        case 3:
          fold<25>(ring, h, fresh, u);
          break;
        case 4:
          fold<33>(ring, h, fresh, u);
          break;
        case 5:
          fold<41>(ring, h, fresh, u);
          break;
        case 6:
          fold<49>(ring, h, fresh, u);
          break;
        case 7:
          fold<57>(ring, h, fresh, u);
          break;
        case 8:
          fold<65>(ring, h, fresh, u);
          break;
        default:
          fold<73>(ring, h, fresh, u);
          break;
      }
    } else {
      fold_anywhere(&scratch, h, input, u);
    }
    // folded[m] is branch 10 - m; folded[3] is written twice, identically.
    Ops::store(scratch.folded, Ops::reverse(u[2]));
    Ops::store(scratch.folded + 3, Ops::reverse(u[1]));
    Ops::store(scratch.folded + 7, Ops::reverse(u[0]));

    // Forward transform, subband entry s in lane s, inputs m upward.
    V z[3] = {Ops::zero(), Ops::zero(), Ops::zero()};
    for (int m = 0; m < kBranches; ++m) {
      const V v = Ops::set1(scratch.folded[m]);
      for (int s = 0; s < 3; ++s) {
        const int o = kBranchOffsets[s];
        z[s] = Ops::add(
            z[s], Ops::mul(Ops::mul(v, Ops::load(t.forward[m] + o)), Ops::load(t.term_scale + o)));
      }
    }
    const V gain = Ops::set1(setup.gain);
    const V sixteen = Ops::set1(16.0f);
    for (int s = 0; s < 3; ++s) {
      const int o = kBranchOffsets[s];
      z[s] = Ops::mul(Ops::mul(Ops::mul(z[s], Ops::load(t.final_scale + o)), gain), sixteen);
    }
    // Lanes 7 of z[1] and z[2] are equal; the later store wins either way.
    for (int s = 0; s < 3; ++s) Ops::store(scratch.subband + kBranchOffsets[s], z[s]);
  }

  // Accumulator cells 4 q .. 4 q + 3 after the sub-block's first cell take
  // taps 4 q .. 4 q + 3 of the reversed prototype times `outputs`, the
  // transform outputs from (4 q) mod 11 on, repeating.
  template <int Q>
  static V overlap_add(float* acc, int start, const float* reversed_proto, V outputs) {
    const int c = start + 4 * Q;
    float* cell = acc + (c < kRingSize ? c : c - kRingSize);
    const V old = Ops::load(cell);
    V sum = Ops::add(Ops::mul(Ops::load(reversed_proto + 4 * Q), outputs), old);
    if constexpr (4 * Q + 4 > kPrototypeLength) {
      sum = Ops::keep_lane0(sum, old);  // taps 77..79 do not exist
    }
    Ops::store(cell, sum);
    return sum;
  }

  // Every group in order, its outputs the window from (4 q) mod 11; the
  // first two groups' sums are the output.
  template <int... Q>
  static void overlap_add_all(float* acc, int start, const float* reversed_proto, const V* window,
                              float* output, std::integer_sequence<int, 0, 1, Q...>) {
    Ops::store(output, overlap_add<0>(acc, start, reversed_proto, window[0]));
    Ops::store(output + 4, overlap_add<1>(acc, start, reversed_proto, window[4]));
    (overlap_add<Q>(acc, start, reversed_proto, window[4 * Q % kBranches]), ...);
  }

  static void synthesise(Filterbank* bank, float* output) {
    FilterbankSetup& setup = *bank->setup;
    FilterbankScratch& scratch = *bank->scratch;
    const Tables& t = tables();
    scratch.subband_ptr = scratch.subband;
    const float* z = scratch.subband;

    // Inverse transform, bins k upward: outputs 0..3, 4..7 and (8, 9, -, 0)
    // in lanes; output 10 with the exact twiddle (1, 0), put in lane 2.
    V a[3] = {Ops::zero(), Ops::zero(), Ops::zero()};
    float real_sum = 0.0f;
    for (int k = 1; k <= kBins; ++k) {
      const V re = Ops::set1(z[2 * k - 1]);
      const V im = Ops::set1(z[2 * k]);
      for (int v = 0; v < 3; ++v) {
        const int o = 4 * v;
        a[v] = Ops::sub(Ops::add(Ops::mul(re, Ops::load(t.inverse_cos[k - 1] + o)), a[v]),
                        Ops::mul(im, Ops::load(t.inverse_sin[k - 1] + o)));
      }
      real_sum = real_sum + z[2 * k - 1];
    }
    const V z0 = Ops::set1(z[0]);
    const V two = Ops::set1(2.0f);
    const float last = 2.0f * real_sum + z[0];
    V window[kBranches];
    window[0] = Ops::add(Ops::mul(two, a[0]), z0);
    window[4] = Ops::add(Ops::mul(two, a[1]), z0);
    window[8] = Ops::with_lane2(Ops::add(Ops::mul(two, a[2]), z0), last);
    Ops::store(scratch.inverse, window[0]);
    Ops::store(scratch.inverse + 4, window[4]);
    Ops::store2(scratch.inverse + 8, window[8]);
    scratch.inverse[kBranches - 1] = last;

    // The outputs from r on, repeating, for each r the overlap-add meets.
    window[1] = Ops::template extract<1>(window[0], window[4]);
    window[2] = Ops::template extract<2>(window[0], window[4]);
    window[3] = Ops::template extract<3>(window[0], window[4]);
    window[5] = Ops::template extract<1>(window[4], window[8]);
    window[6] = Ops::template extract<2>(window[4], window[8]);
    window[7] = Ops::template extract<3>(window[4], window[8]);
    window[9] = Ops::template extract<1>(window[8], window[1]);
    window[10] = Ops::template extract<2>(window[8], window[1]);

    // Overlap-add: the transform output repeated over the 77 taps, against
    // the reversed prototype. synth_pos is a multiple of 8, so every group
    // of 4 taps meets 4 consecutive accumulator cells.
    const int start = setup.synth_pos;
    float* acc = setup.synth_acc;
    overlap_add_all(acc, start, t.reversed_proto, window, output,
                    std::make_integer_sequence<int, kRingSize / 4>{});
    Ops::store(acc + start, Ops::zero());
    Ops::store(acc + start + 4, Ops::zero());
    setup.synth_pos = static_cast<std::int16_t>((start + kSubBlockSamples) % kRingSize);
  }

  static constexpr FastKernels table(const char* name) {
    return {name,       estimate, step_real,           step_complex,
            max_abs,    scale,    analyse,             synthesise,
            planar::estimate, planar::step_only, planar::step_then_estimate,
            run_sub_block_chain, nullptr};
  }
};

}  // namespace tamvox::engine::simd4
