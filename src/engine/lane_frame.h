// The lane-per-band frame itself (see lane_frame_driver.h), written once and
// built by lane_frame_driver.cc as it is, by lane_frame_driver_avx2.cc for
// AVX2 and by lane_frame_driver_avx512.cc for AVX-512: the same operations in
// the same order, no FMA formed (-ffp-contract=off).
//
// With b_len 1 every sub-block's estimate needs the coefficients that the
// previous sub-block's step changed, so the sub-blocks run one after the
// other. The copy puts every band side by side in the lanes of one vector
// (see PlanarJob), so one pass serves all bands, and block k's step and
// block k+1's estimate share that pass. For that, the reference analysis and
// the delay-line write of block k+1 come before block k's step: the step
// reads only samples up to block k's newest, and nothing it changes is read
// by that analysis, by the capture analysis or by block k's synthesis.
// The copy is made at the frame's start and written back at its end, so
// between frames the records are the only state, as on every other path.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/fast_kernels.h"
#include "engine/fast_subband_filter.h"
#include "engine/lane_copy.h"
#include "engine/lane_frame_driver.h"
#include "engine/residual_normalisation.h"
#include "engine/window_energy.h"

// Internal linkage: each of the two units builds its own copy, and the
// linker must not fold them into one.
namespace tamvox::engine::lane_frame {
namespace {

// The band layout with every band on (the real band, then five complex
// bands) and one sub-block a block, fixed at compile time, so that the
// per-sub-block loops over the bands unroll; the lengths stay the frame's.
struct SixBands {
  static constexpr int count = kBandCount;
  static constexpr int group[kBandCount] = {0, 1, 1, 1, 1, 1};
  static constexpr int vector_position[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int block_offset[kBandCount] = {0, 1, 3, 5, 7, 9};
  static constexpr int lane[kBandCount] = {5, 0, 1, 2, 3, 4};
  int length[kBandCount];
};

inline int lane_of(const BandLayout&, const PlanarCopy& copy, int i) {
  return copy.lane[i];
}

inline int lane_of(const SixBands&, const PlanarCopy&, int i) {
  return SixBands::lane[i];
}

inline const int* lane_array(const BandLayout&, const PlanarCopy& copy) {
  return copy.lane;
}

inline const int* lane_array(const SixBands&, const PlanarCopy&) {
  return SixBands::lane;
}

template <typename Bands>
void take_planar_sums(AecEngineState* state, const Bands& layout, const PlanarCopy& copy) {
  AecWorkArea* work = state->work;
  for (int i = 0; i < layout.count; ++i) {
    float* out = work->echo_blk + layout.block_offset[i];
    // A band of length 0 has no stop, and its estimate is 0.
    float re = 0.0f;
    float im = 0.0f;
    if (copy.stop[i] >= 0) {
      const float* sums = copy.sums + 2 * kPlanarLanes * copy.stop[i] + lane_of(layout, copy, i);
      re = sums[0];
      im = sums[kPlanarLanes];
    }
    out[0] = re;
    if (layout.group[i] == 1) out[1] = im;
    state->band_state->line_pos[i] += kGroupStride[layout.group[i]];
  }
}

// normalise_band for a block of one sub-block, the residuals also put in
// the copy's lanes: a real band's imaginary one as -0, so that its real
// coefficients gain exactly u * x. (The cursors that normalise_band sets are
// set once, after the frame.)
template <typename Bands>
void normalise_planar(AecEngineState* state, const Bands& layout, PlanarCopy& copy) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const float g = std::ldexp(1.0f, state->nr_shl_norm);
  for (float& v : copy.u) v = 0.0f;
  for (int i = 0; i < layout.count; ++i) {
    const bool complex = layout.group[i] == 1;
    const float energy =
        update_window_energy(bs->line_energy[i], bs->line_pos[i], layout.length[i], 1, complex, g);
    bs->line_energy[i] = energy;
    const int shift = state->nr_shl_norm + energy_exponent_from_bits(energy);
    const float* e = work->error_blk + layout.block_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    float u_re;
    float u_im = -0.0f;
    with_residual_normaliser(work->mean_step[i], shift, [&](auto normalise) {
      u_re = normalise(e[0]);
      if (complex) u_im = normalise(e[1]);
    });
    u[0] = u_re;
    if (complex) u[1] = u_im;
    const int lane = lane_of(layout, copy, i);
    copy.u[lane] = u_re;
    copy.u[kPlanarLanes + lane] = u_im;
  }
}

// The cursors as normalise_band and update_block leave them.
inline void set_update_cursors(AecEngineState* state, const BandLayout& layout) {
  if (layout.count == 0) return;
  const int last = layout.count - 1;
  state->work->update_coef_cursor = state->band_state->coef_store + layout.coef_offset[last];
  state->work->update_error_cursor = state->work->error_blk + layout.block_offset[last];
  state->work->update_norm_cursor = state->work->update_norm + layout.block_offset[last];
}

// Always inline: in the AVX2 and AVX-512 units into a function built for
// that instruction set, so that the frame is built for it too.
template <typename Bands>
__attribute__((always_inline)) inline void process_frame_planar(AecEngineState* state,
                                                                const FastKernels& kernels,
                                                                const FrameSetup& setup,
                                                                const Bands& fixed) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const BandLayout& layout = setup.layout;
  const int bands = layout.count;
  const int frame_blocks = bs->subblocks_per_frame;

  PlanarCopy copy;
  const PlanarJob job = load_planar(state, layout, copy);
  float reference_vector[kSubbandVectorSize];

  // Both analyses of a sub-block in one call where the set has the kernel
  // and the filterbank kernels apply; the capture's is the later one, as in
  // the two calls.
  void (*const analyse_pair)(Filterbank*, const AnalysisRing&, const AnalysisRing&, float*) =
      setup.analyse == kernels.analyse ? kernels.analyse_pair : nullptr;

  for (int s = 0; s < frame_blocks; ++s) {
    if (analyse_pair != nullptr) {
      analyse_pair(bank, {bs->ref_ring, &bs->ref_ring_pos, state->reference_cursor},
                   {bs->cap_ring, &bs->cap_ring_pos, state->capture_cursor}, reference_vector);
    } else {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      setup.analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      std::memcpy(reference_vector, scratch->subband, sizeof reference_vector);
    }
    state->reference_cursor += kSubBlockSamples;
    write_reference(state, fixed, setup.gains, reference_vector,
                    copy.line_re + kPlanarLanes * (copy.first - s),
                    copy.line_im + kPlanarLanes * (copy.first - s), lane_array(fixed, copy));

    if (analyse_pair == nullptr) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      setup.analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
    }
    state->capture_cursor += kSubBlockSamples;
    scatter(work, fixed, scratch->subband, 0);

    // The previous block's step, then this block's estimate.
    if (s == 0) {
      kernels.planar_estimate(job, 0);
    } else {
      kernels.planar_step_then_estimate(job, s - 1, copy.u);
    }
    take_planar_sums(state, fixed, copy);
    residual_block(work, layout.block_floats);

    kernels.sub_block_chain(state, layout, setup.chain, reference_vector, 0, s + 1 == frame_blocks);
    // The block's mean step as the batched driver forms it: 0, plus 1 * step,
    // times 1.
    for (int i = 0; i < fixed.count; ++i) work->mean_step[i] = 1.0f * (1.0f * work->step[i] + 0.0f);
    normalise_planar(state, fixed, copy);

    gather(work, fixed, scratch->subband, 0);
    setup.synthesise(bank, state->output_cursor);
    state->output_cursor += kSubBlockSamples;
  }
  if (frame_blocks > 0) kernels.planar_step(job, frame_blocks - 1, copy.u);
  store_planar(state, layout, copy);

  // The cursors as the batched driver leaves them after a block.
  set_cursor(work->capture_cur, work->capture_blk, layout.group_offset, 1);
  set_cursor(work->error_cur, work->error_blk, layout.group_offset, 1);
  set_cursor(work->output_cur, work->output_blk, layout.group_offset, 1);
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  work->estimate_out_cursor = work->echo_blk + layout.block_offset[bands - 1];
  set_cursor(work->echo_cur, work->echo_blk, layout.group_offset, 1);
  set_update_cursors(state, layout);
}

// The layout fixed at compile time, for a frame with every band on
// (is_six_bands()).
inline SixBands six_bands(const FrameSetup& setup) {
  SixBands six{};
  for (int i = 0; i < kBandCount; ++i) six.length[i] = setup.layout.length[i];
  return six;
}

}  // namespace
}  // namespace tamvox::engine::lane_frame
