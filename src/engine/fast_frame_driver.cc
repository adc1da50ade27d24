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
//      echo meter, correlation, residual, residual meters and step control.
// followed, as before, by the coefficient update and the L syntheses.
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/fast_kernels.h"

namespace tamvox::engine {
namespace {

constexpr int kMaxBlockLen = 5;
constexpr int kGroupStride[kGroupCount] = {1, 2, 1};

struct BandLayout {
  int count = 0;
  int group[kBandCount] = {};
  int member[kBandCount] = {};  // index within the group
  int length[kBandCount] = {};  // taps, 0 for a band of length 0 or less
  int coef_offset[kBandCount] = {};
  int block_offset[kBandCount] = {};  // floats into the block buffers
  int coef_total = 0;
};

BandLayout layout_bands(const AecEngineState* state, const int* group_offsets) {
  BandLayout layout;
  const int block_len = state->b_len;
  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < state->active_bands[g]; ++b, ++i) {
      const int n = state->nr_coeffs[i] > 0 ? state->nr_coeffs[i] : 0;
      layout.group[i] = g;
      layout.member[i] = b;
      layout.length[i] = n;
      layout.coef_offset[i] = layout.coef_total;
      layout.block_offset[i] = group_offsets[g] + kGroupStride[g] * b * block_len;
      layout.coef_total += kGroupStride[g] * n;
    }
  }
  layout.count = i;
  return layout;
}

void set_cursor(GroupCursor& cursor, float* block, const int* offsets, int samples) {
  for (int g = 0; g < kGroupCount; ++g) {
    cursor.group[g] = block + offsets[g] + kGroupStride[g] * samples;
  }
}

void estimate_block(AecEngineState* state, const BandLayout& layout, const int* offsets,
                    const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  for (int i = 0; i < layout.count; ++i) {
    const float* coef = bs->coef_store + layout.coef_offset[i];
    float* out = work->echo_blk + layout.block_offset[i];
    if (layout.group[i] == 1) {
      kernels.estimate_complex(coef, bs->line_pos[i], layout.length[i], block_len, out);
    } else {
      kernels.estimate_real(coef, bs->line_pos[i], layout.length[i], block_len, out);
    }
    bs->line_pos[i] += kGroupStride[layout.group[i]] * block_len;
  }
  // The cursors as the per-sub-block estimate leaves them after the block's
  // last sub-block.
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  if (layout.count > 0) {
    const int last = layout.count - 1;
    work->estimate_out_cursor = work->echo_blk + layout.block_offset[last] +
                                kGroupStride[layout.group[last]] * (block_len - 1);
  }
  set_cursor(work->echo_cur, work->echo_blk, offsets, block_len);
}

void update_block(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  for (int i = 0; i < layout.count; ++i) normalise_band_error(state, i);
  for (int i = 0; i < layout.count; ++i) {
    float* w = bs->coef_store + layout.coef_offset[i];
    float* u = work->update_norm + layout.block_offset[i];
    work->update_coef_cursor = w;
    work->update_norm_cursor = u;
    if (layout.group[i] == 1) {
      kernels.step_complex(w, u, bs->line_pos[i] - 2, layout.length[i], block_len);
    } else {
      kernels.step_real(w, u, bs->line_pos[i] - 1, layout.length[i], block_len);
    }
  }
}

void rescale_bands(AecEngineState* state, const BandLayout& layout, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    const int g = layout.group[i];
    const int count = kGroupStride[g] * layout.length[i];
    float* w = bs->coef_store + layout.coef_offset[i];
    state->work->estimate_coef_cursor = w;
    const float m = kernels.max_abs(w, count);
    const int shift = state->band_data_shift[i];
    int d = 0;
    if (m > state->h_max_lim) {
      if (bs->half_peak_hold[i] == 0 && shift < state->x_max_exp) d = +1;
    } else if (state->h_max_lim > 2.0f * m) {
      if (shift > state->x_min_exp) d = -1;
    } else if (shift > state->x_min_exp && bs->peak_hold[i] != 0) {
      d = -1;
    }
    if (d == 0) continue;
    kernels.scale(w, count, d > 0 ? 0.5f : 2.0f);  // exact: w / 2 or w * 2
    apply_band_shift(state, i, g, d);
  }
}

}  // namespace

void process_engine_frame_batched(AecEngineState* state, const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  const bool fast_bank = fast_filterbank_usable(*bank);
  void (*const analyse)(Filterbank*, const float*) =
      fast_bank ? kernels.analyse : analyse_sub_block;
  void (*const synthesise)(Filterbank*, float*) =
      fast_bank ? kernels.synthesise : synthesise_sub_block;

  const int a0 = state->active_bands[0];
  const int a1 = state->active_bands[1];
  const int block_len = state->b_len;
  const int offsets[kGroupCount] = {0, block_len * a0, block_len * a0 + 2 * block_len * a1};
  const BandLayout layout = layout_bands(state, offsets);
  const int bands = layout.count;
  const float r = 1.0f / static_cast<float>(block_len);
  const bool far_meter_from_reference = (state->sw_flag & kFlagAec12) != 0;

  float reference_vectors[kMaxBlockLen][kSubbandVectorSize];

  for (int i = 0; i < bands; ++i) work->line_write[i] = bs->line_pos[i];

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    set_cursor(work->capture_cur, work->capture_blk, offsets, 0);
    set_cursor(work->echo_cur, work->echo_blk, offsets, 0);
    set_cursor(work->error_cur, work->error_blk, offsets, 0);
    set_cursor(work->output_cur, work->output_blk, offsets, 0);

    // A. Reference analyses; the delay lines take the block's samples.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      analyse(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      state->reference_cursor += kSubBlockSamples;
      std::memcpy(reference_vectors[j], scratch->subband, sizeof reference_vectors[j]);
      write_reference_sample(state, scratch->subband);
    }

    // B. Capture analyses, then the echo estimates of the whole block.
    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      analyse(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
      state->capture_cursor += kSubBlockSamples;
      scatter_capture(state, scratch->subband);
    }
    estimate_block(state, layout, offsets, kernels);

    // C. The per-sub-block chain, in the plain order.
    for (int j = 0; j < block_len; ++j) {
      const float* reference = reference_vectors[j];
      meter_reference_levels(state, reference);
      if (far_meter_from_reference) {
        const float x = std::fabs(reference[1]);
        bs->far_meter = shift_smooth(bs->far_meter, x + x, state->nr_far_near_shl_ri,
                                     state->nr_far_near_shl_fa);
      }

      const int band1 = offsets[1] + 2 * j;
      bs->hist_pos = static_cast<std::int16_t>(bs->hist_pos + 1);
      if (bs->hist_pos == kHistorySize) bs->hist_pos = 0;
      bs->capture_hist[bs->hist_pos] = a1 > 0 ? work->capture_blk[band1] : 0.0f;

      const float echo_re = a1 > 0 ? work->echo_blk[band1] : 0.0f;
      const float echo_im = a1 > 0 ? work->echo_blk[band1 + 1] : 0.0f;
      bs->echo_meter = shift_smooth(bs->echo_meter, std::fabs(echo_re) + std::fabs(echo_im),
                                    state->sb_meas_shl_ri, state->sb_meas_shl_fa);
      work->echo_log = log_level(bs->echo_meter);
      bs->echo_hist[bs->hist_pos] = echo_re;

      track_correlation(state, state->corr_thres);
      // The residual step reads sub-block j one sample before these cursors.
      set_cursor(work->capture_cur, work->capture_blk, offsets, j + 1);
      set_cursor(work->echo_cur, work->echo_blk, offsets, j + 1);
      compute_residual(state);
      meter_residual_levels(state);
      update_far_near(state);
      update_step_sizes(state);

      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->step[i] + work->mean_step[i];
    }
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->mean_step[i];

    update_block(state, layout, kernels);

    set_cursor(work->output_cur, work->output_blk, offsets, 0);
    for (int j = 0; j < block_len; ++j) {
      gather_output(state, scratch->subband);
      synthesise(bank, state->output_cursor);
      state->output_cursor += kSubBlockSamples;
    }
  }

  rebase_delay_lines(state);
  rescale_bands(state, layout, kernels);
}

}  // namespace tamvox::engine
