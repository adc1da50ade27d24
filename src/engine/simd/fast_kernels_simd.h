// Kernels of the optimised path written once over an instruction set's
// vector operations `Ops`, instantiated per set and width: four lanes for
// SSE2 and NEON (fast_kernels_sse2.cc, fast_kernels_neon.cc), eight for AVX2
// (fast_kernels_avx2.cc). Every operation is one IEEE single-precision
// operation a lane, never fused, so each lane rounds exactly as the plain
// code; the lanes hold independent sums (sub-blocks of one band in the echo
// estimate, consecutive coefficients in the update, branches and bins in the
// filterbank), each adding its terms in the plain order.
//
// Ops::kWidth is W, 4 or 8 floats. Ops::Lanes<N>, for N = W, W/2, ..., 1,
// works on N floats in the first lanes of a register type V:
//   zero(), load(p), store(p, v) (N floats), broadcast(p) (p[0] in every
//   lane), set1(x), add, sub, mul, addsub (a - b in even lanes, a + b in odd
//   ones), swap_pairs (lanes 1 0 3 2 ...), pin(v) (see complex_tap).
// Lanes<W> and Lanes<4> also have
//   reverse (every lane), reverse_pairs (the pairs in reverse order),
//   negate_odd (the sign of lanes 1, 3, ... flipped), abs,
//   larger(a, b) (per lane a > b ? a : b, so b where a is NaN),
//   keep_first<K>(a, b) (lanes below K of a, the others of b; K = 1 in
//   4-lane sets), extract<K>(a, b) (lanes K.. of a, then b's, K = 1..N-1),
// Lanes<4> has with_lane3(a, x) (a with x in lane 3), and Ops has quad<I>(v)
// (lanes 4 I .. 4 I + 3 of a Lanes<W> vector as a Lanes<4> one) and, with
// eight lanes, join(lo, hi) (two Lanes<4> vectors as one Lanes<8>).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/coefficient_step.h"
#include "engine/fast_kernels.h"
#include "engine/filterbank_tables.h"
#include "engine/simd/filterbank_vector_tables.h"

namespace tamvox::engine::simd {

// body(j) for j = L - 1 down to 0, written out at compile time: the
// compiler kept a loop over the sub-blocks of a block, with the broadcast
// residuals on the stack, in the hottest kernels.
template <int L, typename Body>
static inline void down_from_last(Body&& body) {
  [&]<int... K>(std::integer_sequence<int, K...>) {
    (body(std::integral_constant<int, L - 1 - K>{}), ...);
  }
  (std::make_integer_sequence<int, L>{});
}

constexpr int kBranches = kTransformLength;  // 11
constexpr int kBins = 5;                     // complex bins 1..5

// Ops comes from an unnamed namespace, so every instantiation has internal
// linkage: each set's file builds its own copy with its own instruction set.
template <class Ops>
struct Kernels {
  static constexpr int W = Ops::kWidth;
  static_assert(W == 4 || W == 8);
  using F = typename Ops::template Lanes<W>;
  using V = typename F::V;
  using Q = typename Ops::template Lanes<4>;
  using QV = typename Q::V;

  // -------------------------------------------------------------------------
  // Echo estimate: lanes are consecutive sub-blocks of one band. For a fixed
  // tap k their samples are consecutive in the delay line, so one load serves
  // all lanes and each lane's sum still runs over k upward. Several bands run
  // side by side in one loop, so that their independent sums hide each
  // other's add latency.

  // One tap of a complex band, coefficient pair at c, samples at x:
  // (wr*xr - wi*xi, wr*xi + wi*xr) per pair, the plain terms. P::pin()
  // keeps the samples' one load for both uses where the set wants that.
  template <class P>
  static typename P::V complex_tap(const float* c, const float* x) {
    typename P::V xv = P::load(x);
    P::pin(xv);
    const typename P::V p = P::mul(P::broadcast(c), xv);
    const typename P::V q = P::mul(P::broadcast(c + 1), P::swap_pairs(xv));
    return P::addsub(p, q);
  }

  template <class P>
  static typename P::V complex_taps(typename P::V acc, const EstimateBand& b, int j, int from) {
    const float* x = b.first + 2 * j;
    for (int k = from; k < b.n; ++k) acc = P::add(acc, complex_tap<P>(b.coef + 2 * k, x - 2 * k));
    return acc;
  }

  // The plain real term coef[k] * x[-k].
  template <class R>
  static typename R::V real_tap(const float* c, const float* x) {
    return R::mul(R::broadcast(c), R::load(x));
  }

  template <class R>
  static typename R::V real_taps(typename R::V acc, const EstimateBand& b, int j, int from) {
    const float* x = b.first + j;
    for (int k = from; k < b.n; ++k) acc = R::add(acc, real_tap<R>(b.coef + k, x - k));
    return acc;
  }

  // Up to three complex bands and optionally the real band, the lanes
  // holding sub-blocks j onwards; written out band by band so that all stays
  // in registers.
  template <class P, class R, int B, bool WithReal>
  static void estimate_group(const EstimateBand* c, const EstimateBand& real, int j) {
    typename P::V a0 = P::zero();
    typename P::V a1 = P::zero();
    typename P::V a2 = P::zero();
    typename R::V ar = R::zero();
    int common = WithReal ? real.n : c[0].n;
    for (int b = 0; b < B; ++b) common = std::min(common, c[b].n);
    const float* x0 = B > 0 ? c[0].first + 2 * j : nullptr;
    const float* x1 = B > 1 ? c[1].first + 2 * j : nullptr;
    const float* x2 = B > 2 ? c[2].first + 2 * j : nullptr;
    const float* xr = WithReal ? real.first + j : nullptr;
    for (int k = 0; k < common; ++k) {
      if constexpr (B > 0) a0 = P::add(a0, complex_tap<P>(c[0].coef + 2 * k, x0 - 2 * k));
      if constexpr (B > 1) a1 = P::add(a1, complex_tap<P>(c[1].coef + 2 * k, x1 - 2 * k));
      if constexpr (B > 2) a2 = P::add(a2, complex_tap<P>(c[2].coef + 2 * k, x2 - 2 * k));
      if constexpr (WithReal) ar = R::add(ar, real_tap<R>(real.coef + k, xr - k));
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

  // Sub-blocks from j on, N / 2 a vector while they last, then fewer.
  template <int N>
  static void estimate_from(const EstimateJob& job, int j) {
    using P = typename Ops::template Lanes<N>;
    using R = typename Ops::template Lanes<N / 2>;
    for (; j + N / 2 <= job.count; j += N / 2) estimate_lanes<P, R>(job, j);
    if constexpr (N > 2) estimate_from<N / 2>(job, j);
  }

  static void estimate(const EstimateJob& job) { estimate_from<W>(job, 0); }

  // -------------------------------------------------------------------------
  // Coefficient step: lanes are consecutive coefficients. Older samples lie
  // at lower addresses, so the coefficients are held in reverse lane order to
  // meet the samples as loaded; each coefficient gains its L terms in the
  // plain order, j = L-1 down to 0. With one term a coefficient, turning the
  // samples round instead of the coefficients takes one permutation instead
  // of two. The coefficients past the last full vector take the plain step.

  template <int L>
  static void step_real_fixed(float* w, const float* u, const float* newest, int n) {
    V uj[L];
    for (int j = 0; j < L; ++j) uj[j] = F::set1(u[j]);
    int c = 0;
    if constexpr (L == 1) {
      for (; c + W <= n; c += W) {
        const V x = F::reverse(F::load(newest - (c + W - 1)));
        F::store(w + c, F::add(F::load(w + c), F::mul(uj[0], x)));
      }
    } else {
      for (; c + W <= n; c += W) {
        V wv = F::reverse(F::load(w + c));
        const float* x = newest - (c + W - 1 + L - 1);
        down_from_last<L>([&](auto j) { wv = F::add(wv, F::mul(uj[j], F::load(x + j))); });
        F::store(w + c, F::reverse(wv));
      }
    }
    step_real_band(w + c, u, newest - c, n - c, L);
  }

  // Per lane pair: (ur, -ur)*(xr, xi) + (ui, ui)*(xi, xr) =
  // (ur*xr + ui*xi, ui*xr - ur*xi), the plain terms exactly (a - b is
  // a + -b).
  template <int L>
  static void step_complex_fixed(float* w, const float* u, const float* newest, int n) {
    constexpr int kPairs = W / 2;
    V u_re[L];
    V u_im[L];
    for (int j = 0; j < L; ++j) {
      u_re[j] = F::negate_odd(F::set1(u[2 * j]));
      u_im[j] = F::set1(u[2 * j + 1]);
    }
    int c = 0;
    if constexpr (L == 1) {
      for (; c + kPairs <= n; c += kPairs) {
        const V xv = F::reverse_pairs(F::load(newest - 2 * (c + kPairs - 1)));
        const V a = F::mul(u_re[0], xv);
        const V b = F::mul(u_im[0], F::swap_pairs(xv));
        F::store(w + 2 * c, F::add(F::load(w + 2 * c), F::add(a, b)));
      }
    } else {
      for (; c + kPairs <= n; c += kPairs) {
        V wv = F::reverse_pairs(F::load(w + 2 * c));
        const float* x = newest - 2 * (c + kPairs - 1 + L - 1);
        down_from_last<L>([&](auto j) {
          const V xv = F::load(x + 2 * j);
          const V a = F::mul(u_re[j], xv);
          const V b = F::mul(u_im[j], F::swap_pairs(xv));
          wv = F::add(wv, F::add(a, b));
        });
        F::store(w + 2 * c, F::reverse_pairs(wv));
      }
    }
    step_complex_band(w + 2 * c, u, newest - 2 * c, n - c, L);
  }

  // The block lengths a reset allows: 1, 2, 4 and 5 (3 divides no frame).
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
    V mv = F::zero();
    int k = 0;
    for (; k + W <= count; k += W) mv = F::larger(F::abs(F::load(values + k)), mv);
    alignas(32) float lanes[W];
    F::store(lanes, mv);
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
    const V f = F::set1(factor);
    int k = 0;
    for (; k + W <= count; k += W) F::store(values + k, F::mul(F::load(values + k), f));
    for (; k < count; ++k) values[k] = values[k] * factor;
  }

  // -------------------------------------------------------------------------
  // Filterbank. The 11 branches, bins or outputs sit in vectors at lanes
  // 0..7 (one vector of eight or two of four) and a vector of four at lanes
  // 7..10; lane 7 is formed twice, identically. Both directions keep their
  // data in registers between steps: a load that spans several recent
  // stores waits for them to reach the cache, which made the copies through
  // memory the larger part of these kernels' time.

  static constexpr int kLow = 8 / W;  // vectors over lanes 0..7

  struct Eleven {
    V low[kLow];  // lanes W i .. W i + W - 1
    QV high;      // lanes 7..10
  };

  static Eleven zeros() {
    Eleven e;
    for (int i = 0; i < kLow; ++i) e.low[i] = F::zero();
    e.high = Q::zero();
    return e;
  }

  // The eleven floats from p on.
  static Eleven load_eleven(const float* p) {
    Eleven e;
    for (int i = 0; i < kLow; ++i) e.low[i] = F::load(p + W * i);
    e.high = Q::load(p + 7);
    return e;
  }

  static void store_eleven(float* p, const Eleven& e) {
    for (int i = 0; i < kLow; ++i) F::store(p + W * i, e.low[i]);
    Q::store(p + 7, e.high);
  }

  // Lanes Lane .. Lane + 3 (Lane a multiple of 4 below 8) of the low vectors.
  template <int Lane>
  static QV quad_at(const V* low) {
    return Ops::template quad<(Lane % W) / 4>(low[Lane / W]);
  }

  // u += x * the eleven floats from h on, lane by lane.
  static void add_products(Eleven& u, const Eleven& x, const float* h) {
    for (int i = 0; i < kLow; ++i)
      u.low[i] = F::add(u.low[i], F::mul(x.low[i], F::load(h + W * i)));
    u.high = Q::add(u.high, Q::mul(x.high, Q::load(h + 7)));
  }

  using Tables = FilterbankVectorTables;

  static Tables build_tables() { return build_filterbank_vector_tables(); }

  static const Tables& tables() {
    static const Tables t = build_tables();
    return t;
  }

  // Polyphase folding, branch i in lane i, taps t upward: each tap's 11
  // samples ring[(newest + 11 t + i) mod 80] against h[11 t + i].

  // N = L's width of samples from ring position P (known when compiling)
  // on; across the end of the ring, put together in registers from the two
  // loads either side, so that no load meets a partly overlapping store.
  template <class L, int N, int P>
  static typename L::V ring_samples(const float* ring) {
    if constexpr (P + N <= kRingSize) {
      return L::load(ring + P);
    } else {
      return L::template extract<P - (kRingSize - N)>(L::load(ring + kRingSize - N), L::load(ring));
    }
  }

  template <int Tap, int Newest>
  static void add_tap(const float* ring, const float* h, Eleven& u) {
    constexpr int d = kBranches * Tap;
    constexpr int s = (Newest + d) % kRingSize;
    Eleven x;
    x.low[0] = ring_samples<F, W, s>(ring);
    if constexpr (kLow > 1) x.low[1] = ring_samples<F, W, (s + W) % kRingSize>(ring);
    x.high = ring_samples<Q, 4, (s + 7) % kRingSize>(ring);
    add_products(u, x, h + d);
  }

  // Taps 1 .. 6, in order.
  template <int Newest, int... T>
  static void add_taps(const float* ring, const float* h, Eleven& u,
                       std::integer_sequence<int, 0, T...>) {
    (add_tap<T, Newest>(ring, h, u), ...);
  }

  // The folding for the newest sample at ring position Newest. Tap 0's first
  // eight samples are the sub-block just stored, taken from the registers
  // `fresh` (newest first) instead of being loaded back.
  template <int Newest>
  static void fold(const float* ring, const float* h, const V* fresh, Eleven& u) {
    Eleven x;
    for (int i = 0; i < kLow; ++i) x.low[i] = fresh[i];
    x.high = Q::template extract<3>(quad_at<4>(fresh), Q::load(ring + (Newest + 8) % kRingSize));
    u = zeros();
    add_products(u, x, h);
    add_taps<Newest>(ring, h, u, std::make_integer_sequence<int, kPrototypeTapsPerBranch>{});
  }

  // The insertion and folding for any ring position: the one tap whose 11
  // positions straddle the end of the ring is gathered first.
  static void fold_anywhere(FilterbankScratch* scratch, const float* h, const float* input,
                            Eleven& u) {
    float* ring = scratch->ring;
    int pos = scratch->ring_pos;
    for (int k = 0; k < kSubBlockSamples; ++k) {
      ring[pos] = input[k];
      pos = pos == 0 ? kRingSize - 1 : pos - 1;
    }
    scratch->ring_pos = static_cast<std::int16_t>(pos);
    const int newest = (pos + 1) % kRingSize;
    u = zeros();
    for (int tap = 0; tap < kPrototypeTapsPerBranch; ++tap) {
      const int d = kBranches * tap;
      int start = newest + d;
      if (start >= kRingSize) start -= kRingSize;
      alignas(32) float seam[12];
      const float* x = ring + start;
      if (start + kBranches > kRingSize) {
        for (int i = 0; i < kBranches; ++i) {
          const int p = start + i;
          seam[i] = ring[p < kRingSize ? p : p - kRingSize];
        }
        x = seam;
      }
      add_products(u, load_eleven(x), h + d);
    }
  }

  static void analyse(Filterbank* bank, const float* input) {
    const FilterbankSetup& setup = *bank->setup;
    FilterbankScratch& scratch = *bank->scratch;
    const Tables& t = tables();
    float* ring = scratch.ring;
    const float* h = setup.proto;
    Eleven u;

    // Samples go in at descending positions. From the reset on, the
    // position is a multiple of 8, the newest sample lands at 8 j + 1 and
    // the folding runs with every position fixed; any other position takes
    // the general path.
    const int pos = scratch.ring_pos;
    if (pos % kSubBlockSamples == 0 && pos >= 0 && pos < kRingSize) {
      V fresh[kLow];
      for (int i = 0; i < kLow; ++i) fresh[i] = F::reverse(F::load(input + 8 - W * (i + 1)));
      if (pos > 0) {
        for (int i = 0; i < kLow; ++i) F::store(ring + pos - 7 + W * i, fresh[i]);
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
    Q::store(scratch.folded, Q::reverse(u.high));
    for (int i = 0; i < kLow; ++i) {
      F::store(scratch.folded + kBranches - W * (i + 1), F::reverse(u.low[i]));
    }

    // Forward transform, subband entry s in lane s, inputs m upward. Each
    // input is broadcast from `folded` just stored: one float lies within
    // one store, which hands it on without waiting for the cache.
    const Eleven term_scale = load_eleven(t.term_scale);
    Eleven z = zeros();
    for (int m = 0; m < kBranches; ++m) {
      const V v = F::broadcast(scratch.folded + m);
      Eleven vt = load_eleven(t.forward[m]);
      for (int i = 0; i < kLow; ++i) {
        z.low[i] = F::add(z.low[i], F::mul(F::mul(v, vt.low[i]), term_scale.low[i]));
      }
      z.high = Q::add(z.high, Q::mul(Q::mul(quad_at<0>(&v), vt.high), term_scale.high));
    }
    const Eleven final_scale = load_eleven(t.final_scale);
    const V gain = F::set1(setup.gain);
    const V sixteen = F::set1(16.0f);
    for (int i = 0; i < kLow; ++i) {
      z.low[i] = F::mul(F::mul(F::mul(z.low[i], final_scale.low[i]), gain), sixteen);
    }
    z.high =
        Q::mul(Q::mul(Q::mul(z.high, final_scale.high), quad_at<0>(&gain)), quad_at<0>(&sixteen));
    // Lane 7 is stored twice, identically.
    store_eleven(scratch.subband, z);
  }

  // The transform outputs from R (mod 11) on for a whole vector: window[r]
  // holds outputs r .. r + 3 (mod 11).
  template <int R>
  static V window_outputs(const QV* window) {
    if constexpr (W == 4) {
      return window[R % kBranches];
    } else {
      return Ops::join(window[R % kBranches], window[(R + 4) % kBranches]);
    }
  }

  // Accumulator cells W g .. W g + W - 1 after the sub-block's first cell
  // take taps W g .. W g + W - 1 of the reversed prototype times the
  // transform outputs from (W g) mod 11 on, repeating.
  template <int G>
  static V overlap_add(float* acc, int start, const float* reversed_proto, const QV* window) {
    const int c = start + W * G;
    float* cell = acc + (c < kRingSize ? c : c - kRingSize);
    const V old = F::load(cell);
    V sum = F::add(F::mul(F::load(reversed_proto + W * G), window_outputs<W * G>(window)), old);
    if constexpr (W * G + W > kPrototypeLength) {
      sum = F::template keep_first<kPrototypeLength - W * G>(sum, old);  // taps 77..79 do not exist
    }
    F::store(cell, sum);
    return sum;
  }

  // Every group in order; the first eight cells' sums are the output.
  template <int G>
  static void overlap_add_group(float* acc, int start, const float* reversed_proto,
                                const QV* window, float* output) {
    const V sum = overlap_add<G>(acc, start, reversed_proto, window);
    if constexpr (G < kLow) F::store(output + W * G, sum);
  }

  template <int... G>
  static void overlap_add_all(float* acc, int start, const float* reversed_proto, const QV* window,
                              float* output, std::integer_sequence<int, G...>) {
    (overlap_add_group<G>(acc, start, reversed_proto, window, output), ...);
  }

  static void synthesise(Filterbank* bank, float* output) {
    FilterbankSetup& setup = *bank->setup;
    FilterbankScratch& scratch = *bank->scratch;
    const Tables& t = tables();
    scratch.subband_ptr = scratch.subband;
    const float* z = scratch.subband;

    // Inverse transform, bins k upward; output 10 with the exact twiddle
    // (1, 0), put in lane 3 of the high vector.
    Eleven a = zeros();
    float real_sum = 0.0f;
    for (int k = 1; k <= kBins; ++k) {
      const V re = F::broadcast(z + 2 * k - 1);
      const V im = F::broadcast(z + 2 * k);
      const Eleven c = load_eleven(t.inverse_cos[k - 1]);
      const Eleven s = load_eleven(t.inverse_sin[k - 1]);
      for (int i = 0; i < kLow; ++i) {
        a.low[i] = F::sub(F::add(F::mul(re, c.low[i]), a.low[i]), F::mul(im, s.low[i]));
      }
      a.high =
          Q::sub(Q::add(Q::mul(quad_at<0>(&re), c.high), a.high), Q::mul(quad_at<0>(&im), s.high));
      real_sum = real_sum + z[2 * k - 1];
    }
    const V z0 = F::broadcast(z);
    const V two = F::set1(2.0f);
    Eleven out;
    for (int i = 0; i < kLow; ++i) out.low[i] = F::add(F::mul(two, a.low[i]), z0);
    out.high = Q::with_lane3(Q::add(Q::mul(quad_at<0>(&two), a.high), quad_at<0>(&z0)),
                             2.0f * real_sum + z[0]);
    store_eleven(scratch.inverse, out);

    // The outputs from r on, repeating, for each r the overlap-add meets.
    QV window[kBranches];
    window[0] = quad_at<0>(out.low);
    window[4] = quad_at<4>(out.low);
    window[7] = out.high;
    window[1] = Q::template extract<1>(window[0], window[4]);
    window[2] = Q::template extract<2>(window[0], window[4]);
    window[3] = Q::template extract<3>(window[0], window[4]);
    window[8] = Q::template extract<1>(window[7], window[0]);
    window[5] = Q::template extract<1>(window[4], window[8]);
    window[6] = Q::template extract<2>(window[4], window[8]);
    window[9] = Q::template extract<1>(window[8], window[1]);
    window[10] = Q::template extract<2>(window[8], window[1]);

    // Overlap-add: the transform output repeated over the 77 taps, against
    // the reversed prototype. synth_pos is a multiple of 8, so every group
    // of W taps meets W consecutive accumulator cells.
    const int start = setup.synth_pos;
    float* acc = setup.synth_acc;
    overlap_add_all(acc, start, t.reversed_proto, window, output,
                    std::make_integer_sequence<int, kRingSize / W>{});
    for (int i = 0; i < kLow; ++i) F::store(acc + start + W * i, F::zero());
    setup.synth_pos = static_cast<std::int16_t>((start + kSubBlockSamples) % kRingSize);
  }
};

}  // namespace tamvox::engine::simd
