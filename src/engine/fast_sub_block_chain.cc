// The per-sub-block chain of the block-batched driver; see the header for
// how it differs from the plain units (only in cost, never in result).
#include "engine/fast_sub_block_chain.h"

#include <algorithm>
#include <cmath>

#include "engine/detector_step.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/rounded_math.h"

namespace tamvox::engine {
namespace {

inline float reciprocal_divisor(int shift) {
  return 1.0f / shift_divisor(shift);  // exact: the divisor is 2^k, k <= 63
}

// |v| for a real band, |re| + |im| for a complex band.
inline float magnitude(const float* v, int floats) {
  // The complex case is a sum, not a Euclidean length: the pair (3, -4) gives 7, not 5. The level
  // meters of complex bands are on this scale.
  return floats == 1 ? std::fabs(v[0]) : std::fabs(v[0]) + std::fabs(v[1]);
}

// Turns each band's log levels into its step size. The step is min(1, 2^d) squared, where d
// compares the current level difference r with its smoothed value: without inversion, r = 1
// against a band_ratio of 3 gives d = -2, m = 0.25 and a step of 0.0625. An inactive band keeps r
// = 0 and step = 0, yet still passes through the detector part when that is on.
void update_steps(AecEngineState* state, const BandLayout& layout, const SubBlockChain& chain) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const bool detector = (state->sw_flag & kFlagAec15) != 0;
  const bool inverted = (state->sw_flag & kFlagAec141) != 0;
  const bool dependency = (state->sw_flag & kFlagAec16) != 0;
  for (int i = 0; i < layout.count; ++i) {
    // This test has to match the one in run_sub_block_chain, which forms both logs for active
    // bands; a looser test here would read logs left over from an earlier sub-block.
    const bool active = bs->far_level[i] >= state->band_sig_thresh[i];
    float r = 0.0f;
    float step = 0.0f;
    if (active) {
      r = work->far_log[i] - work->error_log[i];
      if (detector || bs->corr_flag == 1.0f) {
        // Updated before d is taken, so d measures r against a ratio that already includes it.
        bs->band_ratio[i] = smooth(bs->band_ratio[i], r, chain.steps_up, chain.steps_down);
      }
      const float d = inverted ? bs->band_ratio[i] - r : r - bs->band_ratio[i];
      // min(1, 2^d) is 1 unless d < 0: 2^d correctly rounded is at least 1
      // for every d >= 0, and a NaN d gives 1 through the min as well.
      const float m = d < 0.0f ? std::min(1.0f, exp2_rounded(d)) : 1.0f;
      step = m * m;
    }
    if (detector) {
      // The floor follows r only while r lies below the midpoint between floor and ratio: with a
      // floor of 0 and a ratio of 4, r = 1 moves it and r = 3 leaves it alone.
      if ((bs->sfloor_track[i] + bs->band_ratio[i]) / 2.0f - r > 0.0f) {
        bs->sfloor_track[i] = smooth(bs->sfloor_track[i], r, chain.sfloor_up, chain.sfloor_down);
      }
      bs->alpha_track[i] = smooth(bs->alpha_track[i], r, chain.alpha_up, chain.alpha_down);
      // Second smoothing stage: its input is the alpha value just updated above, so swapping the
      // two statements would delay beta by one sub-block.
      bs->beta_track[i] =
          smooth(bs->beta_track[i], bs->alpha_track[i], chain.beta_up, chain.beta_down);
      const float span = bs->band_ratio[i] - bs->sfloor_track[i];
      step = detector_step(state, i, step, active, bs->beta_track[i], span, dependency);
    }
    work->step[i] = step;
  }
}

}  // namespace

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
  SubBlockChain c;
  c.meter_up = reciprocal_divisor(state->sb_meas_shl_ri);
  c.meter_down = reciprocal_divisor(state->sb_meas_shl_fa);
  c.far_up = reciprocal_divisor(state->nr_far_near_shl_ri);
  c.far_down = reciprocal_divisor(state->nr_far_near_shl_fa);
  c.far_near = reciprocal_divisor(state->nr_far_near_shl);
  c.steps_up = reciprocal_divisor(state->nr_steps_shl_ri);
  c.steps_down = reciprocal_divisor(state->nr_steps_shl_fa);
  c.sfloor_up = reciprocal_divisor(state->s_sfloor_attack);
  c.sfloor_down = reciprocal_divisor(state->s_sfloor_decay);
  c.alpha_up = reciprocal_divisor(state->alpha_smooth_attack);
  c.alpha_down = reciprocal_divisor(state->alpha_smooth_decay);
  c.beta_up = reciprocal_divisor(state->beta_smooth_attack);
  c.beta_down = reciprocal_divisor(state->beta_smooth_decay);
  return c;
}

void update_band1_measures(AecEngineState* state, const BandLayout& layout,
                           const SubBlockChain& chain, const float* reference_vector, int j) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  // Exactly one of this branch and the one in update_far_meter runs for a given flag setting, so
  // far_meter is smoothed once per sub-block.
  if ((state->sw_flag & kFlagAec12) != 0) {
    const float x = std::fabs(reference_vector[1]);
    bs->far_meter = smooth(bs->far_meter, x + x, chain.far_up, chain.far_down);
  }

  // Subband-1 histories and echo meter; without a complex band they take 0.
  const bool has_band1 = state->active_bands[1] > 0;
  const int band1 = layout.group_offset[1] + 2 * j;
  // Advances before writing, so hist_pos is left on the newest entry, and both histories share
  // that position.
  bs->hist_pos = static_cast<std::int16_t>(bs->hist_pos + 1);
  if (bs->hist_pos == kHistorySize) bs->hist_pos = 0;
  bs->capture_hist[bs->hist_pos] = has_band1 ? work->capture_blk[band1] : 0.0f;
  const float echo_re = has_band1 ? work->echo_blk[band1] : 0.0f;
  const float echo_im = has_band1 ? work->echo_blk[band1 + 1] : 0.0f;
  bs->echo_meter = smooth(bs->echo_meter, std::fabs(echo_re) + std::fabs(echo_im), chain.meter_up,
                          chain.meter_down);
  bs->echo_hist[bs->hist_pos] = echo_re;

  // Runs only once both histories hold this sub-block's values.
  track_correlation(state, state->corr_thres);
}

bool update_far_meter(AecEngineState* state, const SubBlockChain& chain) {
  AecBandState* bs = state->band_state;
  const float a = bs->far_level[1];
  if ((state->sw_flag & kFlagAec12) == 0) {
    bs->far_meter = smooth(bs->far_meter, a, chain.far_up, chain.far_down);
  }
  // Compares with the meter after this sub-block's update, whichever branch made it.
  return a > bs->far_meter * state->factor_near_fa_calc;
}

void update_far_near(AecEngineState* state, const SubBlockChain& chain, bool learn) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  if (learn) {
    // Needs both logs from this sub-block; the caller forms them whenever learn is set. Without
    // learn, far_near_ld holds its value.
    const float target = work->far_log[1] - work->echo_log;
    float ld = bs->far_near_ld + (target - bs->far_near_ld) * chain.far_near;
    if (ld > state->far_near_ld_max) ld = state->far_near_ld_max;
    if (ld < -state->far_near_ld_max) ld = -state->far_near_ld_max;
    bs->far_near_ld = ld;
  }
  if ((state->sw_flag & kFlagAec16) != 0) {
    // Uses the ratios as they stand before update_steps smooths them for this sub-block.
    bs->band_ratio_mean = bs->band_ratio[2] / 2.0f + bs->band_ratio[1] / 2.0f;
  } else {
    bs->band_ratio_mean = 0.0f;
  }
}

void run_sub_block_chain(AecEngineState* state, const BandLayout& layout,
                         const SubBlockChain& chain, const float* reference_vector, int j,
                         bool last) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;

  // Reference level meters, on the raw subband values.
  for (int i = 0; i < layout.count; ++i) {
    const float m =
        magnitude(reference_vector + layout.vector_position[i], kFloatsPerSample[layout.group[i]]);
    bs->far_level[i] = smooth(bs->far_level[i], m, chain.meter_up, chain.meter_down);
  }
  update_band1_measures(state, layout, chain, reference_vector, j);

  // Residual level meters.
  for (int i = 0; i < layout.count; ++i) {
    const int floats = kFloatsPerSample[layout.group[i]];
    const float m = magnitude(work->error_blk + layout.block_offset[i] + floats * j, floats);
    bs->error_level[i] = smooth(bs->error_level[i], m, chain.meter_up, chain.meter_down);
  }

  // Far/near measures and the published statistics.
  const bool learn = update_far_meter(state, chain);

  // The log levels, where this sub-block reads them: an active band's two
  // for its step, subband 1's reference level and the echo level while
  // far_near_ld learns; and all of them in the frame's last sub-block, whose
  // values stay in the records. The others would be overwritten unread.
  for (int i = 0; i < layout.count; ++i) {
    const bool active = bs->far_level[i] >= state->band_sig_thresh[i];
    if (active || last || (i == 1 && learn)) work->far_log[i] = log_level(bs->far_level[i]);
    if (active || last) work->error_log[i] = log_level(bs->error_level[i]);
  }
  if (learn || last) work->echo_log = log_level(bs->echo_meter);

  update_far_near(state, chain, learn);

  // Comes last because it reads the log levels formed above and, with the detector off, corr_flag.
  update_steps(state, layout, chain);
}

}  // namespace tamvox::engine
