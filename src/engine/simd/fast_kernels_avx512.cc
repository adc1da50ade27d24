// The one-sub-block kernels with 16-float vectors, two taps a vector; every
// other kernel of the set is the AVX2 one (see avx512_kernels()). Built with
// -mavx512f and without FMA, so every rounding stays.
#include "engine/fast_kernels.h"
#include "engine/simd/planar_kernels.h"
#include "engine/simd/sub_block_chain_lanes.h"

namespace tamvox::engine {

void use_avx512_planar_kernels(FastKernels& kernels) {
  kernels.planar_estimate = planar::estimate_pairs;
  kernels.planar_step = planar::step_pairs_only;
  kernels.planar_step_then_estimate = planar::step_pairs_then_estimate;
  kernels.sub_block_chain = chain::run;
}

}  // namespace tamvox::engine
