// NEON (Advanced SIMD) kernels of the optimised path, for aarch64, where
// every processor has Advanced SIMD. The intrinsics below are single
// operations per lane; with -ffp-contract=off the compiler fuses no multiply
// and add, so every product and sum rounds as in the plain code.
#include <arm_neon.h>

#include "engine/fast_kernels.h"
#include "engine/simd/fast_kernels_simd4.h"

namespace tamvox::engine {
namespace {

struct Neon {
  using V = float32x4_t;
  static V zero() { return vdupq_n_f32(0.0f); }
  static V load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, V v) { vst1q_f32(p, v); }
  static V load2(const float* p) { return vcombine_f32(vld1_f32(p), vdup_n_f32(0.0f)); }
  static void store2(float* p, V v) { vst1_f32(p, vget_low_f32(v)); }
  static V load1(const float* p) { return vsetq_lane_f32(*p, vdupq_n_f32(0.0f), 0); }
  static void store1(float* p, V v) { vst1q_lane_f32(p, v, 0); }
  static V set1(float x) { return vdupq_n_f32(x); }
  static V add(V a, V b) { return vaddq_f32(a, b); }
  static V sub(V a, V b) { return vsubq_f32(a, b); }
  static V mul(V a, V b) { return vmulq_f32(a, b); }
  static V swap_pairs(V a) { return vrev64q_f32(a); }
  static V swap_halves(V a) { return vextq_f32(a, a, 2); }
  static V reverse(V a) {
    const V r = vrev64q_f32(a);
    return vextq_f32(r, r, 2);
  }
  static V flip(V a, uint32x4_t signs) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), signs));
  }
  static V negate_even(V a) {
    const uint32x4_t signs = {0x80000000u, 0u, 0x80000000u, 0u};
    return flip(a, signs);
  }
  static V negate_odd(V a) {
    const uint32x4_t signs = {0u, 0x80000000u, 0u, 0x80000000u};
    return flip(a, signs);
  }
  static V abs(V a) { return vabsq_f32(a); }
  // Not vmaxq_f32, which passes a NaN on.
  static V larger(V a, V b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
  static V keep_lane0(V a, V b) { return vsetq_lane_f32(vgetq_lane_f32(a, 0), b, 0); }
  static V with_lane2(V a, float x) { return vsetq_lane_f32(x, a, 2); }
  template <int K>
  static V extract(V a, V b) {
    return vextq_f32(a, b, K);
  }
};

constexpr FastKernels kNeon = simd4::Kernels<Neon>::table("neon");

}  // namespace

const FastKernels& neon_kernel_table() {
  return kNeon;
}

}  // namespace tamvox::engine
