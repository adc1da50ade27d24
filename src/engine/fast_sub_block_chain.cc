// The per-sub-block chain of the block-batched driver; see the header for
// how it differs from the plain units (only in cost, never in result).
#include "engine/fast_sub_block_chain.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/engine_math.h"

namespace tamvox::engine {

BandLayout layout_bands(const AecEngineState* state) {
  // Start of each group in the subband vector: one real value, five complex pairs at 1 to 10, then
  // a real value at 11. These places stay fixed however many bands are active, while the block
  // buffers are packed by active bands.
  constexpr int kVectorGroupStart[kGroupCount] = {0, 1, 11};
  BandLayout layout;
  const int block_len = state->b_len;
  int i = 0;
  int offset = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    layout.group_offset[g] = offset;
    for (int b = 0; b < state->active_bands[g]; ++b, ++i) {
      // A negative length would pull coef_total back and make the coefficients of later bands
      // overlap earlier ones.
      const int n = state->nr_coeffs[i] > 0 ? state->nr_coeffs[i] : 0;
      layout.group[i] = g;
      layout.vector_position[i] = kVectorGroupStart[g] + kFloatsPerSample[g] * b;
      layout.length[i] = n;
      layout.coef_offset[i] = layout.coef_total;
      // Each band's sub-blocks lie next to each other. With b_len 4 and 1, 5 and 1 active bands,
      // the groups start at 0, 4 and 44, the second complex band starts at 4 + 2 * 1 * 4 = 12, and
      // block_floats ends at 48.
      layout.block_offset[i] = offset + kFloatsPerSample[g] * b * block_len;
      layout.coef_total += kFloatsPerSample[g] * n;
    }
    offset += kFloatsPerSample[g] * block_len * state->active_bands[g];
  }
  layout.count = i;
  layout.block_floats = offset;
  return layout;
}

SubBlockChain prepare_sub_block_chain(const AecEngineState* state) {
  return {smoother_rates(state->sb_meas_shl_ri, state->sb_meas_shl_fa),
          smoother_rates(state->nr_far_near_shl_ri, state->nr_far_near_shl_fa),
          shift_reciprocal(state->nr_far_near_shl), step_rates(state)};
}

void update_band1_measures(AecEngineState* state, const BandLayout& layout,
                           const SubBlockChain& chain, const float* reference_vector, int j) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  if ((state->sw_flag & kFlagFarMeterFromSubband1) != 0) {
    feed_far_meter_from_subband1(bs, reference_vector, chain.far);
  }

  // Subband-1 histories and echo meter; without a complex band they take 0.
  const bool has_band1 = state->active_bands[1] > 0;
  const int band1 = layout.group_offset[1] + 2 * j;
  push_capture_history(bs, has_band1 ? work->capture_blk[band1] : 0.0f);
  meter_subband1_echo(bs, has_band1 ? work->echo_blk[band1] : 0.0f,
                      has_band1 ? work->echo_blk[band1 + 1] : 0.0f, chain.meter);

  track_correlation(state, state->corr_thres);
}

void run_sub_block_chain(AecEngineState* state, const BandLayout& layout,
                         const SubBlockChain& chain, const float* reference_vector, int j,
                         bool last) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;

  // Reference level meters, on the raw subband values.
  for (int i = 0; i < layout.count; ++i) {
    bs->far_level[i] = meter_level(bs->far_level[i], reference_vector + layout.vector_position[i],
                                   kFloatsPerSample[layout.group[i]], chain.meter);
  }
  update_band1_measures(state, layout, chain, reference_vector, j);

  // Residual level meters.
  for (int i = 0; i < layout.count; ++i) {
    const int floats = kFloatsPerSample[layout.group[i]];
    bs->error_level[i] =
        meter_level(bs->error_level[i], work->error_blk + layout.block_offset[i] + floats * j,
                    floats, chain.meter);
  }

  // Far/near measures and the published statistics.
  const bool learn = update_far_meter(state, chain.far);

  // The log levels, where this sub-block reads them: an active band's two
  // for its step, subband 1's reference level and the echo level while
  // far_near_ld learns; and all of them in the frame's last sub-block, whose
  // values stay in the records. The others would be overwritten unread.
  for (int i = 0; i < layout.count; ++i) {
    const bool active = band_active(state, i);
    if (active || last || (i == 1 && learn)) work->far_log[i] = log_level(bs->far_level[i]);
    if (active || last) work->error_log[i] = log_level(bs->error_level[i]);
  }
  if (learn || last) work->echo_log = log_level(bs->echo_meter);

  update_published_statistics(state, chain.far_near, learn);

  update_band_steps(state, layout.count, chain.steps);
}

}  // namespace tamvox::engine
