// AVX2 kernels of the optimised path. Built with -mavx2 and without FMA, so
// every product and every sum is rounded exactly as in the plain code.
//
// The lanes of a vector always hold independent sums: consecutive sub-blocks
// of one band in the echo estimate, consecutive coefficients in the update,
// branches and bins in the filterbank. Each lane adds its terms in the plain
// order, so the vector code equals the plain code bit for bit.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "engine/fast_kernels.h"
#include "engine/filterbank_tables.h"
#include "engine/simd/planar_kernels.h"
#include "engine/simd/sub_block_chain_lanes.h"

namespace tamvox::engine {
namespace {

constexpr int kBranches = kTransformLength;  // 11
constexpr int kBins = 5;                     // complex bins 1..5

// (a, b) pairs become (b, a).
inline __m256 swap_pairs(__m256 x) {
  return _mm256_permute_ps(x, 0xB1);
}
inline __m128 swap_pairs(__m128 x) {
  return _mm_permute_ps(x, 0xB1);
}
// The four pairs of a vector in reverse order.
inline __m256 reverse_pairs(__m256 x) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(x), 0x1B));
}
// A pair of floats is only 4-byte aligned: use the unaligned 64-bit moves.
inline __m128 load_pair(const float* p) {
  return _mm_castsi128_ps(_mm_loadu_si64(p));
}
inline void store_pair(float* p, __m128 v) {
  _mm_storeu_si64(p, _mm_castps_si128(v));
}

// ---------------------------------------------------------------------------
// Echo estimate: lanes are consecutive sub-blocks of one band. For a fixed
// tap k their samples are consecutive in the delay line, so one load serves
// all lanes and each lane's sum still runs over k upward. Several bands run
// side by side in one loop, so that their independent sums hide each
// other's add latency.

// Lanes of four, two or one consecutive complex samples.
struct FourPairs {
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V addsub(V a, V b) { return _mm256_addsub_ps(a, b); }
  static V swap(V a) { return swap_pairs(a); }
};
struct TwoPairs {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V broadcast(const float* p) { return _mm_broadcast_ss(p); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V addsub(V a, V b) { return _mm_addsub_ps(a, b); }
  static V swap(V a) { return swap_pairs(a); }
};
struct OnePair : TwoPairs {
  static V load(const float* p) { return load_pair(p); }
  static void store(float* p, V v) { store_pair(p, v); }
};
// Lanes of four, two or one consecutive real samples.
struct FourReals : TwoPairs {};
struct TwoReals : OnePair {};
struct OneReal : TwoPairs {
  static V load(const float* p) { return _mm_load_ss(p); }
  static void store(float* p, V v) { _mm_store_ss(p, v); }
};

// One tap of a complex band, coefficient pair at c, samples at x: addsub
// gives (wr*xr - wi*xi, wr*xi + wi*xr) per pair, the plain terms.
template <class P>
inline typename P::V complex_tap(const float* c, const float* x) {
  typename P::V xv = P::load(x);
  // One load serves both uses; left to itself the compiler folds the load
  // into both instructions, and loads are what bounds this loop.
  asm("" : "+x"(xv));
  const typename P::V p = P::mul(P::broadcast(c), xv);
  const typename P::V q = P::mul(P::broadcast(c + 1), P::swap(xv));
  return P::addsub(p, q);
}

template <class P>
inline typename P::V complex_taps(typename P::V acc, const EstimateBand& b, int j, int from) {
  const float* x = b.first + 2 * j;
  for (int k = from; k < b.n; ++k) acc = P::add(acc, complex_tap<P>(b.coef + 2 * k, x - 2 * k));
  return acc;
}

// The plain real term coef[k] * x[-k].
template <class R>
inline typename R::V real_taps(typename R::V acc, const EstimateBand& b, int j, int from) {
  const float* x = b.first + j;
  for (int k = from; k < b.n; ++k)
    acc = R::add(acc, R::mul(R::broadcast(b.coef + k), R::load(x - k)));
  return acc;
}

// Up to three complex bands and optionally the real band, the lanes holding
// sub-blocks j onwards; written out band by band so that all stays in
// registers.
template <class P, class R, int B, bool WithReal>
void estimate_group(const EstimateBand* c, const EstimateBand& real, int j) {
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
    if constexpr (WithReal) {
      ar = R::add(ar, R::mul(R::broadcast(real.coef + k), R::load(xr - k)));
    }
  }
  if constexpr (B > 0) P::store(c[0].out + 2 * j, complex_taps<P>(a0, c[0], j, common));
  if constexpr (B > 1) P::store(c[1].out + 2 * j, complex_taps<P>(a1, c[1], j, common));
  if constexpr (B > 2) P::store(c[2].out + 2 * j, complex_taps<P>(a2, c[2], j, common));
  if constexpr (WithReal) R::store(real.out + j, real_taps<R>(ar, real, j, common));
}

// All bands for the lanes from sub-block j: complex bands in groups of three
// or two, the real band with the last group.
template <class P, class R>
void estimate_lanes(const EstimateJob& job, int j) {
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

// Four complex bands of one sub-block, their pairs side by side in one
// vector: with a single sub-block a band has only one sum pair, so the lanes
// hold bands instead. Each pair adds its terms in the plain order, exactly as
// OnePair does, and carries on as OnePair past the shortest band.
inline __m256 four_pairs(const float* a, const float* b, const float* c, const float* d) {
  const __m128 lo = _mm_loadh_pi(load_pair(a), reinterpret_cast<const __m64*>(b));
  const __m128 hi = _mm_loadh_pi(load_pair(c), reinterpret_cast<const __m64*>(d));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Four complex bands in one vector, and beside them, in the same loop so
// that the three sums hide each other's add latency, optionally a fifth
// complex band and the real band as OnePair and OneReal.
template <bool Fifth, bool WithReal>
void estimate_four_bands(const EstimateBand* c, const EstimateBand& real) {
  int common = std::min(std::min(c[0].n, c[1].n), std::min(c[2].n, c[3].n));
  if constexpr (Fifth) common = std::min(common, c[4].n);
  if constexpr (WithReal) common = std::min(common, real.n);
  __m256 acc = _mm256_setzero_ps();
  __m128 a4 = _mm_setzero_ps();
  __m128 ar = _mm_setzero_ps();
  const float* x4 = Fifth ? c[4].first : nullptr;
  const float* xr = WithReal ? real.first : nullptr;
  // Samples run down from `first` and coefficients up from `coef`: one
  // offset and its negation address them all, which keeps the pointers in
  // registers.
  const float* const x0 = c[0].first;
  const float* const x1 = c[1].first;
  const float* const x2 = c[2].first;
  const float* const x3 = c[3].first;
  const float* const w0 = c[0].coef;
  const float* const w1 = c[1].coef;
  const float* const w2 = c[2].coef;
  const float* const w3 = c[3].coef;
  const float* const w4 = Fifth ? c[4].coef : nullptr;
  const float* const wr = WithReal ? real.coef : nullptr;
  std::ptrdiff_t k = 0;
  // Two taps at a time: one 128-bit load holds a band's coefficient pairs
  // k, k+1 (or its sample pairs k+1, k), and unpacking the four bands'
  // loads gives the vectors of tap k and of tap k+1. Tap k is added first.
  for (; k + 2 <= common; k += 2) {
    const std::ptrdiff_t up = 2 * k;
    const std::ptrdiff_t down = -up - 2;
    const __m256d w02 = _mm256_castps_pd(_mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm_loadu_ps(w0 + up)), _mm_loadu_ps(w2 + up), 1));
    const __m256d w13 = _mm256_castps_pd(_mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm_loadu_ps(w1 + up)), _mm_loadu_ps(w3 + up), 1));
    const __m256d x02 = _mm256_castps_pd(_mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm_loadu_ps(x0 + down)), _mm_loadu_ps(x2 + down), 1));
    const __m256d x13 = _mm256_castps_pd(_mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm_loadu_ps(x1 + down)), _mm_loadu_ps(x3 + down), 1));
    const __m256 wa = _mm256_castpd_ps(_mm256_unpacklo_pd(w02, w13));  // tap k
    const __m256 wb = _mm256_castpd_ps(_mm256_unpackhi_pd(w02, w13));  // tap k+1
    const __m256 xa = _mm256_castpd_ps(_mm256_unpackhi_pd(x02, x13));  // tap k
    const __m256 xb = _mm256_castpd_ps(_mm256_unpacklo_pd(x02, x13));  // tap k+1
    const __m256 pa = _mm256_mul_ps(_mm256_moveldup_ps(wa), xa);
    const __m256 qa = _mm256_mul_ps(_mm256_movehdup_ps(wa), swap_pairs(xa));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(pa, qa));
    const __m256 pb = _mm256_mul_ps(_mm256_moveldup_ps(wb), xb);
    const __m256 qb = _mm256_mul_ps(_mm256_movehdup_ps(wb), swap_pairs(xb));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(pb, qb));
    if constexpr (Fifth) {
      a4 = OnePair::add(a4, complex_tap<OnePair>(w4 + up, x4 - up));
      a4 = OnePair::add(a4, complex_tap<OnePair>(w4 + up + 2, x4 - up - 2));
    }
    if constexpr (WithReal) {
      ar = OneReal::add(ar, OneReal::mul(OneReal::broadcast(wr + k), OneReal::load(xr - k)));
      ar =
          OneReal::add(ar, OneReal::mul(OneReal::broadcast(wr + k + 1), OneReal::load(xr - k - 1)));
    }
  }
  for (; k < common; ++k) {
    const std::ptrdiff_t up = 2 * k;
    const std::ptrdiff_t down = -up;
    const __m256 x = four_pairs(x0 + down, x1 + down, x2 + down, x3 + down);
    const __m256 w = four_pairs(w0 + up, w1 + up, w2 + up, w3 + up);
    const __m256 p = _mm256_mul_ps(_mm256_moveldup_ps(w), x);
    const __m256 q = _mm256_mul_ps(_mm256_movehdup_ps(w), swap_pairs(x));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(p, q));
    if constexpr (Fifth) a4 = OnePair::add(a4, complex_tap<OnePair>(w4 + up, x4 + down));
    if constexpr (WithReal) {
      ar = OneReal::add(ar, OneReal::mul(OneReal::broadcast(wr + k), OneReal::load(xr - k)));
    }
  }
  alignas(32) float pairs[8];
  _mm256_store_ps(pairs, acc);
  for (int b = 0; b < 4; ++b) {
    OnePair::store(c[b].out, complex_taps<OnePair>(OnePair::load(pairs + 2 * b), c[b], 0, common));
  }
  if constexpr (Fifth) OnePair::store(c[4].out, complex_taps<OnePair>(a4, c[4], 0, common));
  if constexpr (WithReal) OneReal::store(real.out, real_taps<OneReal>(ar, real, 0, common));
}

void estimate_one_sub_block(const EstimateJob& job) {
  int b = 0;
  for (; b + 8 <= job.complex_count; b += 4) {
    estimate_four_bands<false, false>(job.complex + b, job.real);
  }
  const int left = job.complex_count - b;
  if (left == 4 || left == 5) {
    const EstimateBand* c = job.complex + b;
    if (left == 5) {
      if (job.has_real) return estimate_four_bands<true, true>(c, job.real);
      return estimate_four_bands<true, false>(c, job.real);
    }
    if (job.has_real) return estimate_four_bands<false, true>(c, job.real);
    return estimate_four_bands<false, false>(c, job.real);
  }
  EstimateJob rest{};
  rest.count = 1;
  rest.has_real = job.has_real;
  rest.real = job.real;
  for (; b < job.complex_count; ++b) rest.complex[rest.complex_count++] = job.complex[b];
  estimate_lanes<OnePair, OneReal>(rest, 0);
}

void estimate(const EstimateJob& job) {
  if (job.count == 1) return estimate_one_sub_block(job);
  int j = 0;
  for (; j + 4 <= job.count; j += 4) estimate_lanes<FourPairs, FourReals>(job, j);
  for (; j + 2 <= job.count; j += 2) estimate_lanes<TwoPairs, TwoReals>(job, j);
  for (; j < job.count; ++j) estimate_lanes<OnePair, OneReal>(job, j);
}

// ---------------------------------------------------------------------------
// Coefficient step: lanes are consecutive coefficients. Older samples lie at
// lower addresses, so the coefficients are held in reverse lane order to
// meet the samples as loaded; each coefficient gains its L terms in the
// plain order, j = L-1 down to 0.

template <int L>
void step_real_fixed(float* w, const float* u, const float* newest, int n) {
  __m256 uj[L];
  for (int j = 0; j < L; ++j) uj[j] = _mm256_set1_ps(u[j]);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int c = 0;
  if constexpr (L == 1) {
    // One term a coefficient: turning the samples round instead of the
    // coefficients takes one permutation instead of two.
    for (; c + 8 <= n; c += 8) {
      const __m256 x = _mm256_permutevar8x32_ps(_mm256_loadu_ps(newest - (c + 7)), reverse);
      _mm256_storeu_ps(w + c, _mm256_add_ps(_mm256_loadu_ps(w + c), _mm256_mul_ps(uj[0], x)));
    }
  }
  for (; c + 8 <= n; c += 8) {
    __m256 wv = _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + c), reverse);
    const float* x = newest - (c + 7 + L - 1);
    for (int j = L - 1; j >= 0; --j)
      wv = _mm256_add_ps(wv, _mm256_mul_ps(uj[j], _mm256_loadu_ps(x + j)));
    _mm256_storeu_ps(w + c, _mm256_permutevar8x32_ps(wv, reverse));
  }
  for (; c < n; ++c) {
    float acc = w[c];
    for (int j = L - 1; j >= 0; --j) acc = acc + u[j] * newest[-(c + L - 1 - j)];
    w[c] = acc;
  }
}

// Per lane pair: (ur, -ur)*(xr, xi) + (ui, ui)*(xi, xr) =
// (ur*xr + ui*xi, ui*xr - ur*xi), the plain terms exactly (a - b is a + -b).
template <int L>
void step_complex_fixed(float* w, const float* u, const float* newest, int n) {
  __m256 u_re[L];
  __m256 u_im[L];
  for (int j = 0; j < L; ++j) {
    const float ur = u[2 * j];
    const float ui = u[2 * j + 1];
    u_re[j] = _mm256_setr_ps(ur, -ur, ur, -ur, ur, -ur, ur, -ur);
    u_im[j] = _mm256_set1_ps(ui);
  }
  int c = 0;
  if constexpr (L == 1) {
    // As in step_real_fixed: the samples turned round, the coefficients not.
    for (; c + 4 <= n; c += 4) {
      const __m256 xv = reverse_pairs(_mm256_loadu_ps(newest - 2 * (c + 3)));
      const __m256 a = _mm256_mul_ps(u_re[0], xv);
      const __m256 b = _mm256_mul_ps(u_im[0], swap_pairs(xv));
      _mm256_storeu_ps(w + 2 * c, _mm256_add_ps(_mm256_loadu_ps(w + 2 * c), _mm256_add_ps(a, b)));
    }
  }
  for (; c + 4 <= n; c += 4) {
    __m256 wv = reverse_pairs(_mm256_loadu_ps(w + 2 * c));
    const float* x = newest - 2 * (c + 3 + L - 1);
    for (int j = L - 1; j >= 0; --j) {
      const __m256 xv = _mm256_loadu_ps(x + 2 * j);
      const __m256 a = _mm256_mul_ps(u_re[j], xv);
      const __m256 b = _mm256_mul_ps(u_im[j], swap_pairs(xv));
      wv = _mm256_add_ps(wv, _mm256_add_ps(a, b));
    }
    _mm256_storeu_ps(w + 2 * c, reverse_pairs(wv));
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

// The block lengths a reset allows: 1, 2, 4 and 5 (3 divides no frame).
void step_real(float* w, const float* u, const float* newest, int n, int block_len) {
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

void step_complex(float* w, const float* u, const float* newest, int n, int block_len) {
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

// ---------------------------------------------------------------------------
// Block scaling helpers.

// maxps returns its second operand when the first is NaN, so NaN is skipped
// as in the plain comparison; the maximum of a set does not depend on order.
float max_abs(const float* values, int count) {
  const __m256 magnitude_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m8 = _mm256_setzero_ps();
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    m8 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(values + k), magnitude_mask), m8);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m8);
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

void scale(float* values, int count, float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    _mm256_storeu_ps(values + k, _mm256_mul_ps(_mm256_loadu_ps(values + k), f));
  }
  for (; k < count; ++k) values[k] = values[k] * factor;
}

// ---------------------------------------------------------------------------
// Filterbank. Lanes 0..7 of a vector and lanes 7..10 of a half vector cover
// the 11 branches or bins, two vectors outputs 0..7 and 3..10; what two
// vectors share is formed twice, identically. Both directions keep their
// data in registers between steps: a load that spans several recent stores
// waits for them to reach the cache, which made the copies through memory
// the larger part of these kernels' time.

struct FilterbankTables {
  // Forward transform, per input m: the multiplier of v[m] for each entry of
  // the subband vector (1 for Z0, then cos, sin of bins 1..5).
  alignas(32) float forward[kBranches][16];
  // Per-term scale: 1 for Z0 (summed unscaled), 1/16 for the bins.
  alignas(32) float term_scale[12];
  // Final scale before the gain: 1/16 for Z0, 1 for Re, -1 for Im.
  alignas(32) float final_scale[12];
  // Inverse transform, per bin k = 1..5: cos and sin for the outputs n = 0..9.
  alignas(32) float inverse_cos[kBins][16];
  alignas(32) float inverse_sin[kBins][16];
  // Time-reversed prototype, zero beyond its 77 taps.
  alignas(32) float reversed_proto[kRingSize];
};

FilterbankTables build_tables() {
  FilterbankTables t{};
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
  }
  for (int l = 0; l < kPrototypeLength; ++l) {
    t.reversed_proto[l] = kPrototypeFilter[kPrototypeLength - 1 - l];
  }
  return t;
}

const FilterbankTables& tables() {
  static const FilterbankTables t = build_tables();
  return t;
}

// Polyphase folding, branch i in lane i, taps t upward: each tap's 11
// samples ring[(newest + 11 t + i) mod 80] against h[11 t + i].
struct TapSamples {
  __m256 lo;  // branches 0..7
  __m128 hi;  // branches 7..10
};

// Lanes i < k of a from the first source, the others from the second.
constexpr int lanes_from(int k, int width) {
  return ((1 << width) - 1) & ~((1 << k) - 1);
}

// The 11 samples from ring position S (known when compiling) on, wrapping
// at the end of the ring; the pieces on either side of the end are put
// together in registers, so that the loads meet no partly overlapping store.
template <int S>
inline TapSamples ring_samples(const float* ring) {
  TapSamples x;
  if constexpr (S + 8 <= kRingSize) {
    x.lo = _mm256_loadu_ps(ring + S);
  } else {
    // Positions 72..79 and 0..7 both sit in lane (position mod 8).
    const __m256i lane = _mm256_setr_epi32(S & 7, (S + 1) & 7, (S + 2) & 7, (S + 3) & 7,
                                           (S + 4) & 7, (S + 5) & 7, (S + 6) & 7, (S + 7) & 7);
    x.lo = _mm256_blend_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(ring + kRingSize - 8), lane),
                           _mm256_permutevar8x32_ps(_mm256_loadu_ps(ring), lane),
                           lanes_from(kRingSize - S, 8));
  }
  if constexpr (S + kBranches <= kRingSize) {
    x.hi = _mm_loadu_ps(ring + S + 7);
  } else if constexpr (S + 7 >= kRingSize) {
    x.hi = _mm_loadu_ps(ring + S + 7 - kRingSize);
  } else {
    // Positions 76..79 and 0..3 both sit in lane (position mod 4).
    const __m128i lane = _mm_setr_epi32((S + 7) & 3, (S + 8) & 3, (S + 9) & 3, (S + 10) & 3);
    x.hi =
        _mm_blend_ps(_mm_permutevar_ps(_mm_loadu_ps(ring + kRingSize - 4), lane),
                     _mm_permutevar_ps(_mm_loadu_ps(ring), lane), lanes_from(kRingSize - S - 7, 4));
  }
  return x;
}

template <int Tap, int Newest>
inline void add_tap(const float* ring, const float* h, __m256& u_lo, __m128& u_hi) {
  constexpr int d = kBranches * Tap;
  const TapSamples x = ring_samples<(Newest + d) % kRingSize>(ring);
  u_lo = _mm256_add_ps(u_lo, _mm256_mul_ps(x.lo, _mm256_loadu_ps(h + d)));
  u_hi = _mm_add_ps(u_hi, _mm_mul_ps(x.hi, _mm_loadu_ps(h + d + 7)));
}

// Taps 1 .. 6, in order.
template <int Newest, int... T>
inline void add_taps(const float* ring, const float* h, __m256& u_lo, __m128& u_hi,
                     std::integer_sequence<int, 0, T...>) {
  (add_tap<T, Newest>(ring, h, u_lo, u_hi), ...);
}

// The folding for the newest sample at ring position Newest. Tap 0's first
// eight samples are the sub-block just stored, taken from the register
// `fresh` (newest first) instead of being loaded back.
template <int Newest>
void fold(const float* ring, const float* h, __m256 fresh, __m256& u_lo, __m128& u_hi) {
  const __m128 older = _mm_loadu_ps(ring + (Newest + 8) % kRingSize);
  const __m128 tap0_hi = _mm_castsi128_ps(_mm_alignr_epi8(
      _mm_castps_si128(older), _mm_castps_si128(_mm256_extractf128_ps(fresh, 1)), 12));
  u_lo = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(fresh, _mm256_loadu_ps(h)));
  u_hi = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(tap0_hi, _mm_loadu_ps(h + 7)));
  add_taps<Newest>(ring, h, u_lo, u_hi, std::make_integer_sequence<int, kPrototypeTapsPerBranch>{});
}

// The insertion and folding for any ring position: the one tap whose 11
// positions straddle the end of the ring is gathered first.
void fold_anywhere(FilterbankScratch* scratch, const float* h, const float* input, __m256& u_lo,
                   __m128& u_hi) {
  float* ring = scratch->ring;
  int pos = scratch->ring_pos;
  for (int k = 0; k < kSubBlockSamples; ++k) {
    ring[pos] = input[k];
    pos = pos == 0 ? kRingSize - 1 : pos - 1;
  }
  scratch->ring_pos = static_cast<std::int16_t>(pos);
  const int newest = (pos + 1) % kRingSize;
  u_lo = _mm256_setzero_ps();
  u_hi = _mm_setzero_ps();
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
    u_lo = _mm256_add_ps(u_lo, _mm256_mul_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(h + d)));
    u_hi = _mm_add_ps(u_hi, _mm_mul_ps(_mm_loadu_ps(x + 7), _mm_loadu_ps(h + d + 7)));
  }
}

void analyse(Filterbank* bank, const float* input) {
  const FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  const FilterbankTables& t = tables();
  float* ring = scratch.ring;
  const float* h = setup.proto;
  __m256 u_lo;
  __m128 u_hi;

  // Samples go in at descending positions. From the reset on, the position
  // is a multiple of 8, the newest sample lands at 8 j + 1 and the folding
  // runs with every position fixed; any other position takes the general
  // path.
  const int pos = scratch.ring_pos;
  if (pos % kSubBlockSamples == 0 && pos >= 0 && pos < kRingSize) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 fresh = _mm256_permutevar8x32_ps(_mm256_loadu_ps(input), reverse);
    if (pos > 0) {
      _mm256_storeu_ps(ring + pos - 7, fresh);
    } else {
      ring[0] = input[0];
      for (int k = 1; k < kSubBlockSamples; ++k) ring[kRingSize - k] = input[k];
    }
    const int newest = pos > 0 ? pos - 7 : kRingSize - 7;
    scratch.ring_pos = static_cast<std::int16_t>(newest - 1);
    switch (newest / kSubBlockSamples) {
      case 0:
        fold<1>(ring, h, fresh, u_lo, u_hi);
        break;
      case 1:
        fold<9>(ring, h, fresh, u_lo, u_hi);
        break;
      case 2:
        fold<17>(ring, h, fresh, u_lo, u_hi);
        break;
      case 3:
        fold<25>(ring, h, fresh, u_lo, u_hi);
        break;
      case 4:
        fold<33>(ring, h, fresh, u_lo, u_hi);
        break;
      case 5:
        fold<41>(ring, h, fresh, u_lo, u_hi);
        break;
      case 6:
        fold<49>(ring, h, fresh, u_lo, u_hi);
        break;
      case 7:
        fold<57>(ring, h, fresh, u_lo, u_hi);
        break;
      case 8:
        fold<65>(ring, h, fresh, u_lo, u_hi);
        break;
      default:
        fold<73>(ring, h, fresh, u_lo, u_hi);
        break;
    }
  } else {
    fold_anywhere(&scratch, h, input, u_lo, u_hi);
  }

  // folded[m] is branch 10 - m: the transform takes the branches from the
  // registers, the records get them in their order.
  _mm_storeu_ps(scratch.folded, _mm_permute_ps(u_hi, 0x1B));
  _mm256_storeu_ps(scratch.folded + 3,
                   _mm256_permutevar8x32_ps(u_lo, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
  const __m256 branches_hi = _mm256_castps128_ps256(u_hi);

  // Forward transform, subband entry s in lane s, inputs m upward.
  __m256 z_lo = _mm256_setzero_ps();
  __m128 z_hi = _mm_setzero_ps();
  const __m256 scale_lo = _mm256_load_ps(t.term_scale);
  const __m128 scale_hi = _mm_loadu_ps(t.term_scale + 7);
  for (int m = 0; m < kBranches; ++m) {
    const __m256 v8 = m < 4 ? _mm256_permutevar8x32_ps(branches_hi, _mm256_set1_epi32(3 - m))
                            : _mm256_permutevar8x32_ps(u_lo, _mm256_set1_epi32(10 - m));
    const __m128 v4 = _mm256_castps256_ps128(v8);
    z_lo = _mm256_add_ps(z_lo,
                         _mm256_mul_ps(_mm256_mul_ps(v8, _mm256_load_ps(t.forward[m])), scale_lo));
    z_hi = _mm_add_ps(z_hi, _mm_mul_ps(_mm_mul_ps(v4, _mm_loadu_ps(t.forward[m] + 7)), scale_hi));
  }
  const __m256 gain8 = _mm256_set1_ps(setup.gain);
  const __m128 gain4 = _mm_set1_ps(setup.gain);
  const __m256 sixteen8 = _mm256_set1_ps(16.0f);
  const __m128 sixteen4 = _mm_set1_ps(16.0f);
  z_lo = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(z_lo, _mm256_load_ps(t.final_scale)), gain8),
                       sixteen8);
  z_hi = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(z_hi, _mm_loadu_ps(t.final_scale + 7)), gain4), sixteen4);
  _mm256_storeu_ps(scratch.subband, z_lo);
  _mm_storeu_ps(scratch.subband + 7, z_hi);
}

// Lanes 4..7 of a then lanes 0..3 of b, from lane K of a on (K = 1..3).
template <int K>
inline __m128 extract(__m128 a, __m128 b) {
  return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(b), _mm_castps_si128(a), 4 * K));
}

// Accumulator cells 8 q .. 8 q + 7 after the sub-block's first cell take
// taps 8 q .. 8 q + 7 of the reversed prototype times the transform output,
// repeating: window[r] holds outputs r .. r + 3 (mod 11).
template <int Q>
inline __m256 overlap_add(float* acc, int start, const float* reversed_proto,
                          const __m128* window) {
  const int c = start + 8 * Q;
  float* cell = acc + (c < kRingSize ? c : c - kRingSize);
  const __m256 outputs =
      _mm256_set_m128(window[(8 * Q + 4) % kBranches], window[(8 * Q) % kBranches]);
  const __m256 old = _mm256_loadu_ps(cell);
  __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(reversed_proto + 8 * Q), outputs), old);
  if constexpr (8 * Q + 8 > kPrototypeLength) {
    sum = _mm256_blend_ps(sum, old, 0xE0);  // taps 77..79 do not exist
  }
  _mm256_storeu_ps(cell, sum);
  return sum;
}

// Every group in order; the first group's sums are the output.
template <int... Q>
inline void overlap_add_all(float* acc, int start, const float* reversed_proto,
                            const __m128* window, float* output,
                            std::integer_sequence<int, 0, Q...>) {
  _mm256_storeu_ps(output, overlap_add<0>(acc, start, reversed_proto, window));
  (overlap_add<Q>(acc, start, reversed_proto, window), ...);
}

void synthesise(Filterbank* bank, float* output) {
  FilterbankSetup& setup = *bank->setup;
  FilterbankScratch& scratch = *bank->scratch;
  const FilterbankTables& t = tables();
  scratch.subband_ptr = scratch.subband;
  const float* z = scratch.subband;

  // Inverse transform, bins k upward: outputs 0..7 in one vector, 3..9 in
  // lanes 0..6 of another; output 10 with the exact twiddle (1, 0).
  __m256 a_first = _mm256_setzero_ps();
  __m256 a_last = _mm256_setzero_ps();
  float real_sum = 0.0f;
  for (int k = 1; k <= kBins; ++k) {
    const float re = z[2 * k - 1];
    const float im = z[2 * k];
    const __m256 re8 = _mm256_set1_ps(re);
    const __m256 im8 = _mm256_set1_ps(im);
    a_first = _mm256_sub_ps(
        _mm256_add_ps(_mm256_mul_ps(re8, _mm256_load_ps(t.inverse_cos[k - 1])), a_first),
        _mm256_mul_ps(im8, _mm256_load_ps(t.inverse_sin[k - 1])));
    a_last = _mm256_sub_ps(
        _mm256_add_ps(_mm256_mul_ps(re8, _mm256_loadu_ps(t.inverse_cos[k - 1] + 3)), a_last),
        _mm256_mul_ps(im8, _mm256_loadu_ps(t.inverse_sin[k - 1] + 3)));
    real_sum = real_sum + re;
  }
  const __m256 z0 = _mm256_set1_ps(z[0]);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 first = _mm256_add_ps(_mm256_mul_ps(two, a_first), z0);
  const __m256 last = _mm256_blend_ps(_mm256_add_ps(_mm256_mul_ps(two, a_last), z0),
                                      _mm256_set1_ps(2.0f * real_sum + z[0]), 0x80);
  _mm256_storeu_ps(scratch.inverse, first);
  _mm256_storeu_ps(scratch.inverse + 3, last);

  // Overlap-add: the transform output repeated over the 77 taps, against the
  // reversed prototype, put together in registers from the 11 windows of
  // four outputs. synth_pos is a multiple of 8, so every group of 8 taps
  // meets 8 consecutive accumulator cells.
  __m128 window[kBranches];
  window[0] = _mm256_castps256_ps128(first);
  window[4] = _mm256_extractf128_ps(first, 1);
  window[3] = _mm256_castps256_ps128(last);
  window[7] = _mm256_extractf128_ps(last, 1);
  window[1] = extract<1>(window[0], window[4]);
  window[2] = extract<2>(window[0], window[4]);
  window[8] = extract<1>(window[7], window[0]);
  window[5] = extract<1>(window[4], window[8]);
  window[6] = extract<2>(window[4], window[8]);
  window[9] = extract<1>(window[8], window[1]);
  window[10] = extract<2>(window[8], window[1]);
  const int start = setup.synth_pos;
  float* acc = setup.synth_acc;
  overlap_add_all(acc, start, t.reversed_proto, window, output,
                  std::make_integer_sequence<int, kRingSize / 8>{});
  _mm256_storeu_ps(acc + start, _mm256_setzero_ps());
  setup.synth_pos = static_cast<std::int16_t>((start + kSubBlockSamples) % kRingSize);
}

constexpr FastKernels kAvx2 = {
    "avx2",
    estimate,
    step_real,
    step_complex,
    max_abs,
    scale,
    analyse,
    synthesise,
    planar::estimate,
    planar::step_only,
    planar::step_then_estimate,
    chain::run,
    nullptr,
};

}  // namespace

// The CPU check lives in code built without AVX (fast_kernels_portable.cc).
const FastKernels& avx2_kernel_table() {
  return kAvx2;
}

}  // namespace tamvox::engine
