// AVX2 kernels of the optimised path: the kernels of fast_kernels_simd.h on
// eight-lane vectors, with their narrower tails on the 128-bit half. Built
// with -mavx2 and without FMA, so every product and every sum is rounded
// exactly as in the plain code.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "engine/fast_kernels.h"
#include "engine/simd/fast_kernels_simd.h"
#include "engine/simd/planar_kernels.h"
#include "engine/simd/sub_block_chain_lanes.h"

namespace tamvox::engine {
namespace {

// Lanes below K of a, the others of b.
constexpr int first_lanes(int k) {
  return (1 << k) - 1;
}

// The operations on the 128-bit half, four floats.
struct Avx2Half {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V broadcast(const float* p) { return _mm_broadcast_ss(p); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V addsub(V a, V b) { return _mm_addsub_ps(a, b); }
  static V swap_pairs(V a) { return _mm_permute_ps(a, 0xB1); }
  static V reverse_pairs(V a) { return _mm_permute_ps(a, 0x4E); }
  static V reverse(V a) { return _mm_permute_ps(a, 0x1B); }
  static V negate_odd(V a) { return _mm_xor_ps(a, _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)); }
  static V abs(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
  // maxps returns its second operand when the first is NaN.
  static V larger(V a, V b) { return _mm_max_ps(a, b); }
  template <int K>
  static V keep_first(V a, V b) {
    return _mm_blend_ps(b, a, first_lanes(K));
  }
  static V with_lane3(V a, float x) { return _mm_insert_ps(a, _mm_set_ss(x), 0x30); }
  template <int K>
  static V extract(V a, V b) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(b), _mm_castps_si128(a), 4 * K));
  }
  // One load for both uses of a complex tap's samples: left to itself the
  // compiler folds the load into both instructions, and loads are what
  // bounds the estimate.
  static void pin(V& v) { asm("" : "+x"(v)); }
};

// Four, two or one floats of the half. A pair of floats is only 4-byte
// aligned: it takes the unaligned 64-bit moves.
template <int N>
struct Avx2Narrow : Avx2Half {
  static V load(const float* p) {
    if constexpr (N == 4) return _mm_loadu_ps(p);
    if constexpr (N == 2) return _mm_castsi128_ps(_mm_loadu_si64(p));
    if constexpr (N == 1) return _mm_load_ss(p);
  }
  static void store(float* p, V v) {
    if constexpr (N == 4) _mm_storeu_ps(p, v);
    if constexpr (N == 2) _mm_storeu_si64(p, _mm_castps_si128(v));
    if constexpr (N == 1) _mm_store_ss(p, v);
  }
};

// The operations on eight floats.
struct Avx2Eight {
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static V set1(float x) { return _mm256_set1_ps(x); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V addsub(V a, V b) { return _mm256_addsub_ps(a, b); }
  static V swap_pairs(V a) { return _mm256_permute_ps(a, 0xB1); }
  static V reverse_pairs(V a) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a), 0x1B));
  }
  static V reverse(V a) {
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  static V negate_odd(V a) {
    return _mm256_xor_ps(a, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
  }
  static V abs(V a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  static V larger(V a, V b) { return _mm256_max_ps(a, b); }
  template <int K>
  static V keep_first(V a, V b) {
    return _mm256_blend_ps(b, a, first_lanes(K));
  }
  // alignr shifts within each 128-bit half: the halves it needs, the upper
  // of a and the lower of b, come first by one cross-half permutation.
  template <int K>
  static V extract(V a, V b) {
    static_assert(K >= 1 && K <= 7);
    const __m256i mid = _mm256_castps_si256(_mm256_permute2f128_ps(a, b, 0x21));
    if constexpr (K == 4) return _mm256_castsi256_ps(mid);
    if constexpr (K < 4) {
      return _mm256_castsi256_ps(_mm256_alignr_epi8(mid, _mm256_castps_si256(a), 4 * K));
    }
    if constexpr (K > 4) {
      return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(b), mid, 4 * (K - 4)));
    }
  }
  // As the half's.
  static void pin(V& v) { asm("" : "+x"(v)); }
};

struct Avx2 {
  static constexpr int kWidth = 8;
  template <int N>
  using Lanes = std::conditional_t<N == 8, Avx2Eight, Avx2Narrow<N>>;
  template <int I>
  static __m128 quad(__m256 v) {
    if constexpr (I == 0) return _mm256_castps256_ps128(v);
    if constexpr (I == 1) return _mm256_extractf128_ps(v, 1);
  }
  static __m256 join(__m128 lo, __m128 hi) { return _mm256_set_m128(hi, lo); }
};

using K = simd::Kernels<Avx2>;
using Eight = Avx2Eight;
using OnePair = Avx2Narrow<2>;
using OneReal = Avx2Narrow<1>;

// ---------------------------------------------------------------------------
// Echo estimate of one sub-block, AVX2's own. The generic estimate puts
// consecutive sub-blocks in the lanes, which leaves a single sub-block one
// sum pair a vector; here the lanes hold four bands' pairs instead, put
// together by 256-bit unpacks and duplicates (a four-lane vector holds only
// two pairs, too few to pay for the shuffles). Each pair adds its terms in
// the plain order, exactly as OnePair does, and carries on as OnePair past
// the shortest band.

// The pairs at a, b, c and d in one vector.
inline __m256 four_pairs(const float* a, const float* b, const float* c, const float* d) {
  const __m128 lo = _mm_loadh_pi(OnePair::load(a), reinterpret_cast<const __m64*>(b));
  const __m128 hi = _mm_loadh_pi(OnePair::load(c), reinterpret_cast<const __m64*>(d));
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
    const __m256 qa = _mm256_mul_ps(_mm256_movehdup_ps(wa), Eight::swap_pairs(xa));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(pa, qa));
    const __m256 pb = _mm256_mul_ps(_mm256_moveldup_ps(wb), xb);
    const __m256 qb = _mm256_mul_ps(_mm256_movehdup_ps(wb), Eight::swap_pairs(xb));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(pb, qb));
    if constexpr (Fifth) {
      a4 = OnePair::add(a4, K::complex_tap<OnePair>(w4 + up, x4 - up));
      a4 = OnePair::add(a4, K::complex_tap<OnePair>(w4 + up + 2, x4 - up - 2));
    }
    if constexpr (WithReal) {
      ar = OneReal::add(ar, K::real_tap<OneReal>(wr + k, xr - k));
      ar = OneReal::add(ar, K::real_tap<OneReal>(wr + k + 1, xr - k - 1));
    }
  }
  for (; k < common; ++k) {
    const std::ptrdiff_t up = 2 * k;
    const std::ptrdiff_t down = -up;
    const __m256 x = four_pairs(x0 + down, x1 + down, x2 + down, x3 + down);
    const __m256 w = four_pairs(w0 + up, w1 + up, w2 + up, w3 + up);
    const __m256 p = _mm256_mul_ps(_mm256_moveldup_ps(w), x);
    const __m256 q = _mm256_mul_ps(_mm256_movehdup_ps(w), Eight::swap_pairs(x));
    acc = _mm256_add_ps(acc, _mm256_addsub_ps(p, q));
    if constexpr (Fifth) a4 = OnePair::add(a4, K::complex_tap<OnePair>(w4 + up, x4 + down));
    if constexpr (WithReal) {
      ar = OneReal::add(ar, K::real_tap<OneReal>(wr + k, xr - k));
    }
  }
  alignas(32) float pairs[8];
  _mm256_store_ps(pairs, acc);
  for (int b = 0; b < 4; ++b) {
    OnePair::store(c[b].out,
                   K::complex_taps<OnePair>(OnePair::load(pairs + 2 * b), c[b], 0, common));
  }
  if constexpr (Fifth) OnePair::store(c[4].out, K::complex_taps<OnePair>(a4, c[4], 0, common));
  if constexpr (WithReal) OneReal::store(real.out, K::real_taps<OneReal>(ar, real, 0, common));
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
  K::estimate_lanes<OnePair, OneReal>(rest, 0);
}

void estimate(const EstimateJob& job) {
  if (job.count == 1) return estimate_one_sub_block(job);
  K::estimate(job);
}

constexpr FastKernels kAvx2 = {
    "avx2",
    estimate,
    K::step_real,
    K::step_complex,
    K::max_abs,
    K::scale,
    K::analyse,
    K::synthesise,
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
