// The optimised frame drivers, one a kernel set: each runs a frame with the
// set's kernels, with the same output and state as the plain driver
// (frame_driver.cc). All are the block-batched driver
// (batched_frame_driver.cc); they differ only in how their lane-per-band
// frame (lane_frame_driver.h, taken for b_len 1) is built.
#pragma once

#include "engine/engine_state.h"
#include "engine/fast_kernels.h"

namespace tamvox::engine {

// For every kernel set.
void run_frame_batched(AecEngineState* state, const FastKernels& kernels);
// Separate reference mode, for every kernel set (separate_batched_frame.cc).
void run_separate_frame_batched(AecEngineState* lead, AecEngineState* const* filters,
                                int references, const FastKernels& kernels);
// For the AVX-512 set alone: the lane-per-band frame built for AVX-512.
// Present only in the builds that have that set (x86-64, not Windows).
void run_frame_batched_avx512(AecEngineState* state, const FastKernels& kernels);
// For the AVX2 set alone: the lane-per-band frame built for AVX2. Present
// only in the builds that have that set (x86-64).
void run_frame_batched_avx2(AecEngineState* state, const FastKernels& kernels);

}  // namespace tamvox::engine
