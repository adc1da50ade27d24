// The lane-per-band frame: one-sub-block adaptation (b_len 1) on a
// lane-per-band copy of the filters (lane_copy.h), which the block-batched
// driver runs whenever the frame's bands fit it. Built once as it is and,
// for the AVX2 and AVX-512 kernel sets, once more for each (see
// frame_drivers.h).
#pragma once

#include "engine/engine_state.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"

namespace tamvox::engine {

// What the block-batched driver has fixed for the frame.
struct FrameSetup {
  BandLayout layout;
  SubBlockChain chain;
  float gains[kBandCount];  // 2^band_data_shift
  void (*analyse)(Filterbank*, const float*);
  void (*synthesise)(Filterbank*, float*);
};

// Whether the lane-per-band frame takes this frame: b_len 1, kernels that
// have the passes, at most one real band and no band beyond the copy.
bool lane_frame_usable(const AecEngineState* state, const BandLayout& layout,
                       const FastKernels& kernels);

// The frame's sub-blocks, the delay lines not yet rebased and the bands not
// yet rescaled (as the block-batched driver leaves them before its end).
using LaneFrame = void (*)(AecEngineState* state, const FastKernels& kernels,
                           const FrameSetup& setup);
void run_lane_frame(AecEngineState* state, const FastKernels& kernels, const FrameSetup& setup);
// The same built for AVX-512 (lane_frame_driver_avx512.cc): present only in
// the builds that have the AVX-512 kernel set; only with that set.
void run_lane_frame_avx512(AecEngineState* state, const FastKernels& kernels,
                           const FrameSetup& setup);
// The same built for AVX2 (lane_frame_driver_avx2.cc): present only in the
// builds that have the AVX2 kernel set; only with that set.
void run_lane_frame_avx2(AecEngineState* state, const FastKernels& kernels,
                         const FrameSetup& setup);

}  // namespace tamvox::engine
