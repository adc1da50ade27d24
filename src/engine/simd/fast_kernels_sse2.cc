// SSE2 kernels of the optimised path, for x86-64 processors without AVX2
// (every x86-64 processor has SSE2): the kernels of fast_kernels_simd.h on
// four-lane vectors. Built with the baseline flags: no FMA, so every product
// and sum rounds as in the plain code.
#include <emmintrin.h>

#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/simd/fast_kernels_simd.h"
#include "engine/simd/planar_kernels.h"

namespace tamvox::engine {
namespace {

// The operations on one register of four floats.
struct Sse2Vector {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V broadcast(const float* p) { return _mm_set1_ps(*p); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  // SSE2 has no addsub: a - b is a + (-b) exactly.
  static V addsub(V a, V b) {
    return _mm_add_ps(a, _mm_xor_ps(b, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f)));
  }
  static V swap_pairs(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V reverse_pairs(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
  static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static V negate_odd(V a) { return _mm_xor_ps(a, _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  // maxps gives its second operand unless the first is greater.
  static V larger(V a, V b) { return _mm_max_ps(a, b); }
  template <int K>
  static V keep_first(V a, V b) {
    static_assert(K == 1);
    return _mm_move_ss(b, a);
  }
  static V with_lane3(V a, float x) {
    const V t = _mm_shuffle_ps(a, _mm_set1_ps(x), _MM_SHUFFLE(0, 0, 2, 2));  // a2 a2 x x
    return _mm_shuffle_ps(a, t, _MM_SHUFFLE(2, 0, 1, 0));
  }
  template <int K>
  static V extract(V a, V b) {
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 2) {
      return _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 2));
    } else {
      const V t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));  // a3 a3 b0 b0
      if constexpr (K == 1) return _mm_shuffle_ps(a, t, _MM_SHUFFLE(2, 0, 2, 1));
      return _mm_shuffle_ps(t, b, _MM_SHUFFLE(2, 1, 2, 0));
    }
  }
  // Nothing pinned: with two-operand instructions a load kept in a register
  // for both uses takes a register copy besides.
  static void pin(V&) {}
};

// Four, two or one floats of the register.
template <int N>
struct Sse2Lanes : Sse2Vector {
  static V load(const float* p) {
    if constexpr (N == 4) return _mm_loadu_ps(p);
    if constexpr (N == 2)
      return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    if constexpr (N == 1) return _mm_load_ss(p);
  }
  static void store(float* p, V v) {
    if constexpr (N == 4) _mm_storeu_ps(p, v);
    if constexpr (N == 2) _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    if constexpr (N == 1) _mm_store_ss(p, v);
  }
};

struct Sse2 {
  static constexpr int kWidth = 4;
  template <int N>
  using Lanes = Sse2Lanes<N>;
  template <int I>
  static __m128 quad(__m128 v) {
    static_assert(I == 0);
    return v;
  }
};

using Kernels = simd::Kernels<Sse2>;

constexpr FastKernels kSse2 = {
    "sse2",           Kernels::estimate, Kernels::step_real,         Kernels::step_complex,
    Kernels::max_abs, Kernels::scale,    Kernels::analyse,           Kernels::synthesise,
    planar::estimate, planar::step_only, planar::step_then_estimate, run_sub_block_chain,
    nullptr,
};

}  // namespace

const FastKernels& sse2_kernel_table() {
  return kSse2;
}

}  // namespace tamvox::engine
