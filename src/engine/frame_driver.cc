// Frame driver: runs one 10 ms frame (20 sub-blocks of 8 samples) of one
// channel through analysis, echo estimate, step control, the block update and
// synthesis, then rebases the delay lines and rescales each band.
//
// Non-finite input (NaN or infinity through the float interface) would stay
// in the filter state for good. A frame that leaves a non-finite value in its
// output or in the running state therefore resets the engine, and its
// non-finite output samples become 0; finite frames never meet the check.
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/fast_kernels.h"
#include "engine/sub_block_chain_rules.h"

namespace tamvox::engine {

namespace {

void set_cursor(GroupCursor& cursor, float* block, const int* offsets) {
  for (int g = 0; g < kGroupCount; ++g) cursor.group[g] = block + offsets[g];
}

// A float is infinite or NaN exactly when its exponent bits are all ones.
// The scan folds that test over the whole array without a branch, so that it
// vectorises; the caller tests the result once.
constexpr std::uint32_t kExponentBits = 0x7F800000u;

std::uint32_t non_finite_mark(const float* values, int count) {
  std::uint32_t mark = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[k]);
    mark |= (bits & kExponentBits) == kExponentBits ? 1u : 0u;
  }
  return mark;
}

// The running quantities that a non-finite input can reach without showing
// in the output (a band of length 0, a meter fed by an infinite reference).
std::uint32_t running_state_mark(const AecBandState* bs) {
  const float scalars[] = {bs->echo_meter, bs->far_near_ld,  bs->band_ratio_mean, bs->far_meter,
                           bs->corr_sum,   bs->corr_abs_sum, bs->corr_flag};
  return non_finite_mark(scalars, sizeof scalars / sizeof scalars[0]) |
         non_finite_mark(bs->line_energy, kBandCount) | non_finite_mark(bs->far_level, kBandCount) |
         non_finite_mark(bs->error_level, kBandCount) |
         non_finite_mark(bs->band_ratio, kBandCount) |
         non_finite_mark(bs->sfloor_track, kBandCount) |
         non_finite_mark(bs->alpha_track, kBandCount) | non_finite_mark(bs->beta_track, kBandCount);
}

// True when the frame had to be recovered.
bool recover_from_non_finite(AecEngineState* state, float* frame_output) {
  if (!frame_has_non_finite(state, frame_output)) return false;
  reset_engine(state);
  for (int k = 0; k < kFrameSamples; ++k) {
    if (!std::isfinite(frame_output[k])) frame_output[k] = 0.0f;
  }
  return true;
}

}  // namespace

bool frame_has_non_finite(const AecEngineState* state, const float* frame_output) {
  const std::uint32_t output_mark =
      frame_output != nullptr ? non_finite_mark(frame_output, kFrameSamples) : 0u;
  return (output_mark | running_state_mark(state->band_state)) != 0;
}

bool process_engine_frame(AecEngineState* state) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  Filterbank* bank = state->filterbank;
  FilterbankScratch* scratch = bank->scratch;
  float* const frame_output = state->output_cursor;
  if (run_optimised_frame(state)) {  // same output and state, see kernel_mode.h
    return recover_from_non_finite(state, frame_output);
  }

  const int a0 = state->active_bands[0];
  const int a1 = state->active_bands[1];
  const int bands = a0 + a1 + state->active_bands[2];
  const int block_len = state->b_len;
  const int offsets[kGroupCount] = {0, block_len * a0, block_len * a0 + 2 * block_len * a1};
  const float r = 1.0f / static_cast<float>(block_len);
  const bool far_meter_from_reference = (state->sw_flag & kFlagFarMeterFromSubband1) != 0;
  const SmootherRates far_rates =
      smoother_rates(state->nr_far_near_shl_ri, state->nr_far_near_shl_fa);
  const SmootherRates meter_rates = smoother_rates(state->sb_meas_shl_ri, state->sb_meas_shl_fa);

  for (int i = 0; i < bands; ++i) work->line_write[i] = bs->line_pos[i];

  for (int s = 0; s < bs->subblocks_per_frame; s += block_len) {
    set_cursor(work->capture_cur, work->capture_blk, offsets);
    set_cursor(work->echo_cur, work->echo_blk, offsets);
    set_cursor(work->error_cur, work->error_blk, offsets);
    set_cursor(work->output_cur, work->output_blk, offsets);

    for (int j = 0; j < block_len; ++j) {
      scratch->ring = bs->ref_ring;
      scratch->ring_pos = bs->ref_ring_pos;
      analyse_sub_block(bank, state->reference_cursor);
      bs->ref_ring_pos = scratch->ring_pos;
      state->reference_cursor += kSubBlockSamples;

      // Every reader of the reference vector runs before the capture
      // analysis overwrites the scratch.
      meter_reference_levels(state, scratch->subband);
      if (far_meter_from_reference) feed_far_meter_from_subband1(bs, scratch->subband, far_rates);
      write_reference_sample(state, scratch->subband);

      scratch->ring = bs->cap_ring;
      scratch->ring_pos = bs->cap_ring_pos;
      analyse_sub_block(bank, state->capture_cursor);
      bs->cap_ring_pos = scratch->ring_pos;
      state->capture_cursor += kSubBlockSamples;

      scatter_capture(state, scratch->subband);

      // Subband 1 is the first complex band; without one its samples are 0.
      const int band1 = offsets[1] + 2 * j;
      push_capture_history(bs, a1 > 0 ? work->capture_blk[band1] : 0.0f);

      compute_echo_estimate(state);

      const float echo_re = a1 > 0 ? work->echo_blk[band1] : 0.0f;
      const float echo_im = a1 > 0 ? work->echo_blk[band1 + 1] : 0.0f;
      meter_subband1_echo(bs, echo_re, echo_im, meter_rates);
      work->echo_log = log_level(bs->echo_meter);

      track_correlation(state, state->corr_thres);
      compute_residual(state);
      meter_residual_levels(state);
      update_far_near(state);
      update_step_sizes(state);

      if (j == 0) {
        for (int i = 0; i < bands; ++i) work->mean_step[i] = 0.0f;
      }
      for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->step[i] + work->mean_step[i];
    }
    // Sum of the block's steps divided by L squared.
    for (int i = 0; i < bands; ++i) work->mean_step[i] = r * work->mean_step[i];

    update_coefficients(state);

    set_cursor(work->output_cur, work->output_blk, offsets);
    for (int j = 0; j < block_len; ++j) {
      gather_output(state, scratch->subband);
      synthesise_sub_block(bank, state->output_cursor);
      state->output_cursor += kSubBlockSamples;
    }
  }

  rebase_delay_lines(state);

  int i = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int b = 0; b < state->active_bands[g]; ++b, ++i) rescale_band(state, i, g);
  }

  return recover_from_non_finite(state, frame_output);
}

}  // namespace tamvox::engine
