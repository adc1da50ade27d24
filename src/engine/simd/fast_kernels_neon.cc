// NEON (Advanced SIMD) kernels of the optimised path, for aarch64, where
// every processor has Advanced SIMD: the kernels of fast_kernels_simd.h on
// four-lane vectors. The intrinsics below are single operations per lane;
// with -ffp-contract=off the compiler fuses no multiply and add, so every
// product and sum rounds as in the plain code.
#include <arm_neon.h>

#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/simd/fast_kernels_simd.h"
#include "engine/simd/planar_kernels.h"

namespace tamvox::engine {
namespace {

// The operations on one register of four floats.
struct NeonVector {
  using V = float32x4_t;
  static V zero() { return vdupq_n_f32(0.0f); }
  static V broadcast(const float* p) { return vdupq_n_f32(*p); }
  static V set1(float x) { return vdupq_n_f32(x); }
  static V add(V a, V b) { return vaddq_f32(a, b); }
  static V sub(V a, V b) { return vsubq_f32(a, b); }
  static V mul(V a, V b) { return vmulq_f32(a, b); }
  static V flip(V a, uint32x4_t signs) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), signs));
  }
  // NEON has no addsub: a - b is a + (-b) exactly.
  static V addsub(V a, V b) {
    const uint32x4_t signs = {0x80000000u, 0u, 0x80000000u, 0u};
    return vaddq_f32(a, flip(b, signs));
  }
  static V swap_pairs(V a) { return vrev64q_f32(a); }
  static V reverse_pairs(V a) { return vextq_f32(a, a, 2); }
  static V reverse(V a) {
    const V r = vrev64q_f32(a);
    return vextq_f32(r, r, 2);
  }
  static V negate_odd(V a) {
    const uint32x4_t signs = {0u, 0x80000000u, 0u, 0x80000000u};
    return flip(a, signs);
  }
  static V abs(V a) { return vabsq_f32(a); }
  // Not vmaxq_f32, which passes a NaN on.
  static V larger(V a, V b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
  template <int K>
  static V keep_first(V a, V b) {
    static_assert(K == 1);
    return vsetq_lane_f32(vgetq_lane_f32(a, 0), b, 0);
  }
  static V with_lane3(V a, float x) { return vsetq_lane_f32(x, a, 3); }
  template <int K>
  static V extract(V a, V b) {
    return vextq_f32(a, b, K);
  }
  // No arithmetic takes a memory operand: every load is one already.
  static void pin(V&) {}
};

// Four, two or one floats of the register.
template <int N>
struct NeonLanes : NeonVector {
  static V load(const float* p) {
    if constexpr (N == 4) return vld1q_f32(p);
    if constexpr (N == 2) return vcombine_f32(vld1_f32(p), vdup_n_f32(0.0f));
    if constexpr (N == 1) return vsetq_lane_f32(*p, vdupq_n_f32(0.0f), 0);
  }
  static void store(float* p, V v) {
    if constexpr (N == 4) vst1q_f32(p, v);
    if constexpr (N == 2) vst1_f32(p, vget_low_f32(v));
    if constexpr (N == 1) vst1q_lane_f32(p, v, 0);
  }
};

struct Neon {
  static constexpr int kWidth = 4;
  template <int N>
  using Lanes = NeonLanes<N>;
  template <int I>
  static float32x4_t quad(float32x4_t v) {
    static_assert(I == 0);
    return v;
  }
};

using Kernels = simd::Kernels<Neon>;

constexpr FastKernels kNeon = {
    "neon",           Kernels::estimate, Kernels::step_real,         Kernels::step_complex,
    Kernels::max_abs, Kernels::scale,    Kernels::analyse,           Kernels::synthesise,
    planar::estimate, planar::step_only, planar::step_then_estimate, run_sub_block_chain,
    nullptr,
};

}  // namespace

const FastKernels& neon_kernel_table() {
  return kNeon;
}

}  // namespace tamvox::engine
