// Steps of the block-batched frame that the mix-mode driver
// (batched_frame_driver.cc) and separate reference mode's
// (separate_batched_frame.cc) both take, written once: a block's echo
// estimates with the set's kernel, the test for a step that changes
// nothing, and the end-of-frame block scaling.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/engine.h"
#include "engine/fast_kernels.h"
#include "engine/fast_sub_block_chain.h"
#include "engine/fast_subband_filter.h"

// Internal linkage, as for fast_subband_filter.h.
namespace tamvox::engine {
namespace {

// The delay-line positions, and the cursors as the per-sub-block estimate
// leaves them after the block's last sub-block.
inline void finish_estimate(AecEngineState* state, const BandLayout& layout) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  for (int i = 0; i < layout.count; ++i)
    bs->line_pos[i] += kGroupStride[layout.group[i]] * block_len;
  work->estimate_coef_cursor = bs->coef_store + layout.coef_total;
  if (layout.count > 0) {
    const int last = layout.count - 1;
    work->estimate_out_cursor = work->echo_blk + layout.block_offset[last] +
                                kGroupStride[layout.group[last]] * (block_len - 1);
  }
  set_cursor(work->echo_cur, work->echo_blk, layout.group_offset, block_len);
}

// The block's estimate as one job for the kernels, false where it takes
// more than one (a second real band, which this filterbank never has). The
// job's samples start at the delay lines' positions; after a block, those
// are `stride` floats a sub-block further on (advance_estimate_job).
inline bool estimate_job(const AecEngineState* state, const BandLayout& layout, EstimateJob& job) {
  const AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  job = EstimateJob{};
  job.count = state->b_len;
  for (int i = 0; i < layout.count; ++i) {
    const EstimateBand band{bs->coef_store + layout.coef_offset[i], bs->line_pos[i],
                            layout.length[i], work->echo_blk + layout.block_offset[i]};
    if (layout.group[i] == 1) {
      job.complex[job.complex_count++] = band;
    } else {
      if (job.has_real) return false;
      job.has_real = true;
      job.real = band;
    }
  }
  return true;
}

inline void advance_estimate_job(EstimateJob& job) {
  if (job.has_real) job.real.first += job.count;
  for (int b = 0; b < job.complex_count; ++b) job.complex[b].first += 2 * job.count;
}

inline void estimate_block(AecEngineState* state, const BandLayout& layout,
                           const FastKernels& kernels) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const int block_len = state->b_len;
  EstimateJob job{};
  job.count = block_len;
  for (int i = 0; i < layout.count; ++i) {
    const EstimateBand band{bs->coef_store + layout.coef_offset[i], bs->line_pos[i],
                            layout.length[i], work->echo_blk + layout.block_offset[i]};
    if (layout.group[i] == 1) {
      job.complex[job.complex_count++] = band;
    } else {
      // Group 2 is always empty with this filterbank; a second real band
      // would go to the kernels on its own.
      if (job.has_real) {
        EstimateJob single{};
        single.count = block_len;
        single.has_real = true;
        single.real = band;
        kernels.estimate(single);
      } else {
        job.has_real = true;
        job.real = band;
      }
    }
  }
  kernels.estimate(job);
  finish_estimate(state, layout);
}

// A band whose normalised residuals are all zero (no step this block) keeps
// its coefficients: each gains only zero products, and w + 0 is w, except
// that -0 + +0 gives +0. Coefficients start at +0 and sums never give -0,
// but halving a tiny negative one can; such a band takes the step.
inline bool all_zero(const float* u, int values) {
  for (int k = 0; k < values; ++k) {
    if (u[k] != 0.0f) return false;
  }
  return true;
}

inline bool has_negative_zero(const float* w, int count) {
  std::uint32_t negative_zero = 0;
  for (int k = 0; k < count; ++k) {
    negative_zero |= static_cast<std::uint32_t>(std::bit_cast<std::uint32_t>(w[k]) == 0x80000000u);
  }
  return negative_zero != 0;
}

inline bool step_changes_nothing(const float* u, int values, const float* w, int count) {
  return all_zero(u, values) && !has_negative_zero(w, count);
}

// Each band's largest tap magnitude, as rescale_bands takes it.
inline void largest_taps(const AecEngineState* state, const BandLayout& layout,
                         const FastKernels& kernels, float* largest) {
  const AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    largest[i] = kernels.max_abs(bs->coef_store + layout.coef_offset[i],
                                 kGroupStride[layout.group[i]] * layout.length[i]);
  }
}

// `largest`: the bands' largest tap magnitudes (largest_taps) when the caller
// has them already, else null.
inline void rescale_bands(AecEngineState* state, const BandLayout& layout,
                          const FastKernels& kernels, const float* largest = nullptr) {
  AecBandState* bs = state->band_state;
  for (int i = 0; i < layout.count; ++i) {
    const int g = layout.group[i];
    const int count = kGroupStride[g] * layout.length[i];
    float* w = bs->coef_store + layout.coef_offset[i];
    state->work->estimate_coef_cursor = w;
    const float m = largest != nullptr ? largest[i] : kernels.max_abs(w, count);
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
}  // namespace tamvox::engine
