// The lane-per-band frame (lane_frame.h) built for AVX2, for the AVX2 kernel
// set alone, as lane_frame_driver_avx512.cc builds it for AVX-512: by a
// target attribute on the function the frame is inlined into, so that the
// band loops of a sub-block and the steps inlined with them are built for
// AVX2 and every function called out of line stays as built for every set.
// No FMA: the attribute names AVX2 alone, and -ffp-contract=off holds.
#include "engine/lane_copy.h"
#include "engine/lane_frame.h"
#include "engine/lane_frame_driver.h"

namespace tamvox::engine {
namespace {

template <typename Bands>
__attribute__((target("avx2"))) void run_bands(AecEngineState* state, const FastKernels& kernels,
                                               const FrameSetup& setup, const Bands& bands) {
  lane_frame::process_frame_planar(state, kernels, setup, bands);
}

}  // namespace

void run_lane_frame_avx2(AecEngineState* state, const FastKernels& kernels,
                         const FrameSetup& setup) {
  if (is_six_bands(state)) {
    run_bands(state, kernels, setup, lane_frame::six_bands<lane_frame::SixBandLanes>(setup));
  } else {
    run_bands(state, kernels, setup, setup.layout);
  }
}

}  // namespace tamvox::engine
