// Pieces of the block-batched driver: the band layout of a frame and the
// per-sub-block chain of meters, histories and step control. Its arithmetic
// is that of the plain units (sub_block_chain_rules.h, which both run); it
// differs only in cost: the smoothers' rates are formed once a frame, and a
// log level that nothing reads is not computed.
#pragma once

#include "engine/engine_state.h"
#include "engine/sub_block_chain_rules.h"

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

// The rates of the chain's smoothers, fixed for a frame.
struct SubBlockChain {
  SmootherRates meter;  // sb_meas_shl_ri, sb_meas_shl_fa
  SmootherRates far;    // nr_far_near_shl_ri, nr_far_near_shl_fa
  float far_near;       // nr_far_near_shl
  StepRates steps;
};

SubBlockChain prepare_sub_block_chain(const AecEngineState* state);

// The chain's cross-band parts, shared by the per-band chain below and the
// lane one (simd/sub_block_chain_lanes.h); after the reference meters: the
// far meter from the raw subband (aec_1_2), the subband-1 histories and echo
// meter of sub-block j (the rules of sub_block_chain_rules.h, which the plain
// frame driver runs between its own steps), and the correlation. (The far/near measures after the
// residual meters are the plain ones, update_far_meter() and
// update_published_statistics().)
void update_band1_measures(AecEngineState* state, const BandLayout& layout,
                           const SubBlockChain& chain, const float* reference_vector, int j);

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
