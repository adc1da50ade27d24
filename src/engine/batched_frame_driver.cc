// Block-batched frame driver: the frame driver's work in an order that lets
// the kernels treat a whole adaptation block at once, with the same results
// and the same final state as the per-sub-block driver.
//
// Within an adaptation block nothing that the echo estimate reads depends on
// the per-sub-block chain of meters and step control: the coefficients change
// only after the block, the band exponents only after the frame, and the
// reference delay lines only through the reference analyses. So each block
// runs in three phases:
//   A. the L reference analyses and delay-line writes (vectors kept);
//   B. the L capture analyses, then the echo estimates of all L sub-blocks,
//      band by band;
//   C. per sub-block, in the plain order, the reference meters, histories,
//      echo meter, correlation, residual meters and step control (the
//      residuals of the whole block are formed at the end of phase B).
// followed, as before, by the coefficient update and the L syntheses.
//
// For b_len 1 the frame goes to the lane-per-band frame instead
// (lane_frame_driver.h) wherever its bands fit the copy.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "engine/batched_block_steps.h"
#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/fast_subband_filter.h"
#include "engine/frame_drivers.h"
#include "engine/lane_frame_driver.h"
#include "engine/residual_normalisation.h"
#include "engine/window_energy.h"

namespace tamvox::engine {
namespace {

constexpr int kMaxBlockLen = 5;

// normalise_band_error over the frame's layout.
void normalise_band(AecEngineState* state, const BandLayout& layout, int band, float g) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  const int n = layout.length[band];
  const bool complex = layout.group[band] == 1;

  const float energy =
      update_window_energy(bs->line_energy[band], bs->line_pos[band], n, block_len, complex, g);
  bs->line_energy[band] = energy;

  const int shift = state->nr_shl_norm + energy_exponent_from_bits(energy);
  float* e = work->error_blk + layout.block_offset[band];
  float* u = work->update_norm + layout.block_offset[band];
  work->update_error_cursor = e;
  work->update_norm_cursor = u;
  const int values = complex ? 2 * block_len : block_len;
  normalise_residuals(work->mean_step[band], shift, e, u, values);
}

void normalise_block(AecEngineState* state, const BandLayout& layout) {
  const float g = normalisation_scale(state->nr_shl_norm);
  for (int i = 0; i < layout.count; ++i) normalise_band(state, layout, i, g);
}

void update_block(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  normalise_block(state, layout);
  for (int i = 0; i < layout.count; ++i) {
    float* w = bs->coef_store + layout.coef_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    work->update_coef_cursor = w;
    work->update_norm_cursor = u;
    const int floats = kGroupStride[layout.group[i]];
    if (step_changes_nothing(u, floats * block_len, w, floats * layout.length[i])) continue;
    if (layout.group[i] == 1) {
      kernels.step_complex(w, u, bs->line_pos[i] - 2, layout.length[i], block_len);
    } else {
      kernels.step_real(w, u, bs->line_pos[i] - 1, layout.length[i], block_len);
    }
  }
}

void run_frame(AecEngineState* state, const FastKernels& kernels, LaneFrame lane_frame) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const bool fast_bank = fast_filterbank_usable(*bank);
  void (*const analyse)(Filterbank*, const float*) =
      fast_bank ? kernels.analyse : analyse_sub_block;
  void (*const synthesise)(Filterbank*, float*) =
      fast_bank ? kernels.synthesise : synthesise_sub_block;

  const int block_len = state->b_len;
  const BandLayout layout = layout_bands(state);
  const int* offsets = layout.group_offset;
  const int bands = layout.count;
  const float r = 1.0f / static_cast<float>(block_len);
  const SubBlockChain chain = prepare_sub_block_chain(state);

  float gains[kBandCount] = {};
  for (int i = 0; i < bands; ++i) gains[i] = std::ldexp(1.0f, state->band_data_shift[i]);
  float reference_vectors[kMaxBlockLen][kSubbandVectorSize];

  for (int i = 0; i < bands; ++i) work->line_write[i] = bs->line_pos[i];

  if (lane_frame_usable(state, layout, kernels)) {
    FrameSetup setup{layout, chain, {}, analyse, synthesise};
    std::copy(std::begin(gains), std::end(gains), setup.gains);
    lane_frame(state, kernels, setup);
    rebase_delay_lines(state);
    rescale_bands(state, layout, kernels);
    return;
  }

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    // A. Reference analyses; the delay lines take the block's samples.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      state->reference_cursor += kSubBlockSamples;
      std::memcpy(reference_vectors[j], scratch->subband, sizeof reference_vectors[j]);
      write_reference(state, layout, gains, scratch->subband);
    }

    // B. Capture analyses, then the echo estimates and residuals of the
    // whole block.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
      state->capture_cursor += kSubBlockSamples;
      scatter(work, layout, scratch->subband, j);
    }
    set_cursor(work->capture_cur, work->capture_blk, offsets, block_len);
    estimate_block(state, layout, kernels);
    residual_block(work, layout.block_floats);
    set_cursor(work->error_cur, work->error_blk, offsets, block_len);

    // C. The per-sub-block chain, in the plain order.
    for (int j = 0; j < block_len; ++j) {
      kernels.sub_block_chain(state, layout, chain, reference_vectors[j], j,
                              s + j + 1 == bs->subblocks_per_frame);
      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->step[i] + work->mean_step[i];
    }
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->mean_step[i];

    update_block(state, layout, kernels);

    for (int j = 0; j < block_len; ++j) {
      gather(work, layout, scratch->subband, j);
      synthesise(bank, state->output_cursor);
      state->output_cursor += kSubBlockSamples;
    }
    // The cursors as the per-sub-block steps leave them.
    set_cursor(work->output_cur, work->output_blk, offsets, block_len);
  }

  rebase_delay_lines(state);
  rescale_bands(state, layout, kernels);
}

}  // namespace

void run_frame_batched(AecEngineState* state, const FastKernels& kernels) {
  run_frame(state, kernels, run_lane_frame);
}

#if defined(TAMVOX_HAVE_AVX2_KERNELS)
void run_frame_batched_avx2(AecEngineState* state, const FastKernels& kernels) {
  run_frame(state, kernels, run_lane_frame_avx2);
}
#endif

#if defined(TAMVOX_HAVE_AVX512_KERNELS)
void run_frame_batched_avx512(AecEngineState* state, const FastKernels& kernels) {
  run_frame(state, kernels, run_lane_frame_avx512);
}
#endif

}  // namespace tamvox::engine
