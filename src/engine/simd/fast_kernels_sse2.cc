// SSE2 kernels of the optimised path, for x86-64 processors without AVX2
// (every x86-64 processor has SSE2). Built with the baseline flags: no FMA,
// so every product and sum rounds as in the plain code.
#include <emmintrin.h>

#include "engine/fast_kernels.h"
#include "engine/simd/fast_kernels_simd4.h"

namespace tamvox::engine {
namespace {

struct Sse2 {
  using V = __m128;
  static V zero() { return _mm_setzero_ps(); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V load2(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static void store2(float* p, V v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
  }
  static V load1(const float* p) { return _mm_load_ss(p); }
  static void store1(float* p, V v) { _mm_store_ss(p, v); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V swap_pairs(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V swap_halves(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
  static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static V negate_even(V a) { return _mm_xor_ps(a, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f)); }
  static V negate_odd(V a) { return _mm_xor_ps(a, _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)); }
  static V abs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  // maxps gives its second operand unless the first is greater.
  static V larger(V a, V b) { return _mm_max_ps(a, b); }
  static V keep_lane0(V a, V b) { return _mm_move_ss(b, a); }
  static V with_lane2(V a, float x) {
    const V t = _mm_shuffle_ps(_mm_set1_ps(x), a, _MM_SHUFFLE(3, 3, 0, 0));  // x x a3 a3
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
};

constexpr FastKernels kSse2 = simd4::Kernels<Sse2>::table("sse2");

}  // namespace

const FastKernels& sse2_kernel_table() {
  return kSse2;
}

}  // namespace tamvox::engine
