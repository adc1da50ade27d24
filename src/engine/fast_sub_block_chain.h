// Pieces of the block-batched driver: the band layout of a frame and the
// per-sub-block chain of meters, histories and step control, with the same
// arithmetic as level_meters.cc, step_control.cc and the frame driver's own
// steps, only cheaper: every shift smoother multiplies by the exact
// reciprocal of its power of two instead of dividing by it (x / 2^k and
// x * 2^-k are the same correctly rounded value), and a power that a min()
// would discard or a log level that nothing reads is not computed.
#pragma once

#include "engine/engine_state.h"

namespace tamvox::engine {

inline constexpr int kFloatsPerSample[kGroupCount] = {1, 2, 1};

struct BandLayout {
  int count = 0;
  int group[kBandCount] = {};
  int vector_position[kBandCount] = {};  // first element in the subband vector
  int length[kBandCount] = {};           // taps, 0 for a band of length 0 or less
  int coef_offset[kBandCount] = {};
  int block_offset[kBandCount] = {};  // floats into the block buffers
  int coef_total = 0;
  int group_offset[kGroupCount] = {};  // floats into the block buffers
  int block_floats = 0;                // floats of one block in the block buffers
};

BandLayout layout_bands(const AecEngineState* state);

// Reciprocals of the smoothers' powers of two, fixed for a frame.
struct SubBlockChain {
  float meter_up, meter_down;    // sb_meas_shl_ri, sb_meas_shl_fa
  float far_up, far_down;        // nr_far_near_shl_ri, nr_far_near_shl_fa
  float far_near;                // nr_far_near_shl
  float steps_up, steps_down;    // nr_steps_shl_ri, nr_steps_shl_fa
  float sfloor_up, sfloor_down;  // s_sfloor_attack, s_sfloor_decay
  float alpha_up, alpha_down;    // alpha_smooth_attack, alpha_smooth_decay
  float beta_up, beta_down;      // beta_smooth_attack, beta_smooth_decay
};

SubBlockChain prepare_sub_block_chain(const AecEngineState* state);

// A shift smoother with the reciprocals: v + (x - v) / D, as v + (x - v) * (1 / D).
inline float smooth(float v, float x, float up, float down) {
  const float diff = x - v;
  return v + diff * (diff >= 0.0f ? up : down);
}

// The chain's cross-band parts, shared by the per-band chain below and the
// lane one (simd/sub_block_chain_lanes.h); each after the reference meters.
// The far meter from the raw subband (aec_1_2), the subband-1 histories and
// echo meter of sub-block j, and the correlation.
void update_band1_measures(AecEngineState* state, const BandLayout& layout,
                           const SubBlockChain& chain, const float* reference_vector, int j);
// After the residual meters: the far meter from subband 1's reference level
// (without aec_1_2); whether far_near_ld learns on this sub-block.
bool update_far_meter(AecEngineState* state, const SubBlockChain& chain);
// After the log levels: far_near_ld (when it learns) and band_ratio_mean.
void update_far_near(AecEngineState* state, const SubBlockChain& chain, bool learn);

// Sub-block j of the current block, after its capture and echo estimate are
// in the block buffers and its residual in error_blk: reference meters, the
// far meter from the raw subband (aec_1_2), histories, echo meter,
// correlation, residual meters, far/near measures and step sizes. `last`
// marks the frame's last sub-block, after which the log levels stay in the
// records; before it, a log level that nothing reads is not formed.
void run_sub_block_chain(AecEngineState* state, const BandLayout& layout,
                         const SubBlockChain& chain, const float* reference_vector, int j,
                         bool last);

}  // namespace tamvox::engine
