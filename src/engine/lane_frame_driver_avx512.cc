// The lane-per-band frame (lane_frame.h) built with -mavx512f, for the
// AVX-512 kernel set alone: the driver's own loops (the band loops of a
// sub-block, the normalisation) then have the wider registers too, while
// every other set runs the frame as built for it. The copy's moves
// (lane_copy.cc) stay as built for every set.
#include "engine/lane_frame.h"
#include "engine/lane_frame_driver.h"

namespace tamvox::engine {

void run_lane_frame_avx512(AecEngineState* state, const FastKernels& kernels,
                           const FrameSetup& setup) {
  lane_frame::run(state, kernels, setup);
}

}  // namespace tamvox::engine
