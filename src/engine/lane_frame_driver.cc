// The lane-per-band frame as built for every kernel set (lane_frame.h), and
// when it applies.
#include "engine/lane_frame_driver.h"

#include "engine/lane_copy.h"
#include "engine/lane_frame.h"

namespace tamvox::engine {

bool lane_frame_usable(const AecEngineState* state, const BandLayout& layout,
                       const FastKernels& kernels) {
  if (state->b_len != 1 || kernels.planar_estimate == nullptr || layout.count == 0) return false;
  if (state->active_bands[0] > 1 || state->active_bands[2] != 0) return false;
  if (state->band_state->subblocks_per_frame > kSubBlocksPerFrame) return false;
  // Lengths are even (the parameters make them so; a state set up by hand
  // may differ), which the two-taps kernels count on.
  for (int i = 0; i < layout.count; ++i) {
    if (layout.length[i] > kPlanarTaps || layout.length[i] % 2 != 0) return false;
  }
  return true;
}

namespace {

template <typename Bands>
void run_bands(AecEngineState* state, const FastKernels& kernels, const FrameSetup& setup,
               const Bands& bands) {
  lane_frame::process_frame_planar(state, kernels, setup, bands);
}

}  // namespace

void run_lane_frame(AecEngineState* state, const FastKernels& kernels, const FrameSetup& setup) {
  if (is_six_bands(state)) {
    run_bands(state, kernels, setup, lane_frame::six_bands(setup));
  } else {
    run_bands(state, kernels, setup, setup.layout);
  }
}

}  // namespace tamvox::engine
