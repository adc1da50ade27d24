// The lane-per-band frame (lane_frame.h) built for AVX-512, for the AVX-512
// kernel set alone, so that every other set runs the frame as built for it.
// By a target attribute on the function the frame is inlined into: the band
// loops of a sub-block and the steps inlined with them (the delay-line
// write, the normalisation) are built for AVX-512; the copy's moves
// (lane_copy.cc) and every function called out of line stay as built for
// every set, so no copy built for AVX-512 can stand in for one of them.
// (Measured: the whole unit built with -mavx512f made the lane-per-band
// frame 1.5 to 2 % slower; this way it runs as fast as before the split.)
#include "engine/lane_copy.h"
#include "engine/lane_frame.h"
#include "engine/lane_frame_driver.h"

namespace tamvox::engine {
namespace {

template <typename Bands>
__attribute__((target("avx512f"))) void run_bands(AecEngineState* state, const FastKernels& kernels,
                                                  const FrameSetup& setup, const Bands& bands) {
  lane_frame::process_frame_planar(state, kernels, setup, bands);
}

}  // namespace

void run_lane_frame_avx512(AecEngineState* state, const FastKernels& kernels,
                           const FrameSetup& setup) {
  if (is_six_bands(state)) {
    run_bands(state, kernels, setup, lane_frame::six_bands<lane_frame::SixBandLanes>(setup));
  } else {
    run_bands(state, kernels, setup, setup.layout);
  }
}

}  // namespace tamvox::engine
