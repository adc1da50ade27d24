// Step-size control: the subband-1 correlation detector, the far/near
// measures with the two published statistics, and the per-band step factor
// with the optional single-talk / double-talk detector.
#include <algorithm>
#include <cmath>

#include "engine/detector_step.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/rounded_math.h"

namespace tamvox::engine {

namespace {

constexpr float kCorrScale = 0.015625f;  // 2^-6, keeps the running sums small

int active_band_count(const AecEngineState* state) {
  return state->active_bands[0] + state->active_bands[1] + state->active_bands[2];
}

}  // namespace

// Expects the newest echo/capture pair already stored at hist_pos and leaves that index alone.
// Both sums are updated incrementally, so a skipped or repeated call for a stored pair leaves them
// wrong from then on.
void track_correlation(AecEngineState* state, float corr_thres) {
  AecBandState* bs = state->band_state;
  const int p = bs->hist_pos;
  // The slot after the newest, wrapping to 0, holds the oldest pair of the ring; its product must
  // leave the sums before the slot is overwritten.
  const int q = p + 1 == kHistorySize ? 0 : p + 1;
  // The newest product enters and the one from 63 sub-blocks before leaves.
  const float a = bs->echo_hist[p] * bs->capture_hist[p] * kCorrScale;
  const float b = bs->echo_hist[q] * bs->capture_hist[q] * kCorrScale;
  // The difference is formed first because float addition is not associative; regrouping would
  // change the rounding carried in the sum.
  bs->corr_sum = (a - b) + bs->corr_sum;
  bs->corr_abs_sum = (std::fabs(a) - std::fabs(b)) + bs->corr_abs_sum;
  // With a threshold of 0.5, sums of -3 and 4 give 3 > 2 and set the flag. The strict comparison
  // keeps it 0 when both sums are 0.
  bs->corr_flag = std::fabs(bs->corr_sum) > corr_thres * bs->corr_abs_sum ? 1.0f : 0.0f;
}

void update_far_near(AecEngineState* state) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  const float a = bs->far_level[1];
  if ((state->sw_flag & kFlagAec12) == 0) {
    bs->far_meter =
        shift_smooth(bs->far_meter, a, state->nr_far_near_shl_ri, state->nr_far_near_shl_fa);
  }
  // Learn only while the subband-1 reference stands clearly above its floor.
  if (a > bs->far_meter * state->factor_near_fa_calc) {
    // Both log levels must be current for this sub-block before the call.
    const float target = work->far_log[1] - work->echo_log;
    float ld = bs->far_near_ld + (target - bs->far_near_ld) / shift_divisor(state->nr_far_near_shl);
    if (ld > state->far_near_ld_max) ld = state->far_near_ld_max;
    if (ld < -state->far_near_ld_max) ld = -state->far_near_ld_max;
    bs->far_near_ld = ld;
  }
  if ((state->sw_flag & kFlagAec16) != 0) {
    // When this runs ahead of update_step_sizes, the mean is of the ratios left by the preceding
    // sub-block.
    bs->band_ratio_mean = bs->band_ratio[2] / 2.0f + bs->band_ratio[1] / 2.0f;
  } else {
    bs->band_ratio_mean = 0.0f;
  }
}

void update_step_sizes(AecEngineState* state) {
  AecBandState* bs = state->band_state;
  AecWorkArea* work = state->work;
  const bool detector = (state->sw_flag & kFlagAec15) != 0;
  const bool inverted = (state->sw_flag & kFlagAec141) != 0;
  const bool dependency = (state->sw_flag & kFlagAec16) != 0;
  const int bands = active_band_count(state);

  for (int i = 0; i < bands; ++i) {
    // An inactive band keeps its band_ratio and never reads its log levels, which may therefore be
    // stale.
    const bool active = bs->far_level[i] >= state->band_sig_thresh[i];
    float r = 0.0f;
    float step = 0.0f;
    if (active) {
      r = work->far_log[i] - work->error_log[i];
      if (detector || bs->corr_flag == 1.0f) {
        bs->band_ratio[i] =
            shift_smooth(bs->band_ratio[i], r, state->nr_steps_shl_ri, state->nr_steps_shl_fa);
      }
      // band_ratio may already have moved towards r above, so d is measured from the updated
      // value.
      const float d = inverted ? bs->band_ratio[i] - r : r - bs->band_ratio[i];
      // d = -1 gives m = 0.5 and a step of 0.25; any d >= 0 gives 1.
      const float m = std::min(1.0f, exp2_rounded(d));
      step = m * m;
    }

    if (detector) {
      // r is 0 for an inactive band, so the trackers decay towards 0 there.
      if ((bs->sfloor_track[i] + bs->band_ratio[i]) / 2.0f - r > 0.0f) {
        // The floor moves only while r lies below the midpoint of floor and ratio: with 2 and 6, r
        // = 3 moves it and r = 5 does not.
        bs->sfloor_track[i] =
            shift_smooth(bs->sfloor_track[i], r, state->s_sfloor_attack, state->s_sfloor_decay);
      }
      bs->alpha_track[i] = shift_smooth(bs->alpha_track[i], r, state->alpha_smooth_attack,
                                        state->alpha_smooth_decay);
      // Smooths the alpha value just updated, so the two trackers form a cascade and their order
      // matters.
      bs->beta_track[i] = shift_smooth(bs->beta_track[i], bs->alpha_track[i],
                                       state->beta_smooth_attack, state->beta_smooth_decay);
      const float span = bs->band_ratio[i] - bs->sfloor_track[i];
      step = detector_step(state, i, step, active, bs->beta_track[i], span, dependency);
    }
    work->step[i] = step;
  }
}

}  // namespace tamvox::engine
