// Step-size control: the subband-1 correlation detector, the far/near
// measures with the two published statistics, and the per-band step factor
// with the optional single-talk / double-talk detector. The batched
// driver's chains run the same functions (sub_block_chain_rules.h).
#include <algorithm>
#include <cmath>

#include "engine/detector_step.h"
#include "engine/engine.h"
#include "engine/rounded_math.h"
#include "engine/sub_block_chain_rules.h"

namespace tamvox::engine {

namespace {

constexpr float kCorrScale = 0.015625f;  // 2^-6, keeps the running sums small

int active_band_count(const AecEngineState* state) {
  return state->active_bands[0] + state->active_bands[1] + state->active_bands[2];
}

// Band i's step: min(1, 2^d)^2 for an active band, d the distance of its
// log ratio r from the band ratio, and 0 otherwise; the detector maps it.
float band_step(AecEngineState* state, int i, const StepRates& rates, StepSwitches switches) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  const bool active = band_active(state, i);
  float r = 0.0f;
  float step = 0.0f;
  if (active) {
    r = work->far_log[i] - work->error_log[i];
    if (band_ratios_learn(state, switches)) {
      bs->band_ratio[i] = smooth(bs->band_ratio[i], r, rates.ratio);
    }
    const float d = switches.inverted ? bs->band_ratio[i] - r : r - bs->band_ratio[i];
    // min(1, 2^d) is 1 unless d < 0: 2^d correctly rounded is at least 1
    // for every d >= 0, and a NaN d gives 1 through the min as well.
    const float m = d < 0.0f ? std::min(1.0f, exp2_rounded(d)) : 1.0f;
    step = m * m;
  }

  if (switches.detector) {
    // r is 0 for an inactive band, so the trackers decay towards 0 there.
    if ((bs->sfloor_track[i] + bs->band_ratio[i]) / 2.0f - r > 0.0f) {
      bs->sfloor_track[i] = smooth(bs->sfloor_track[i], r, rates.sfloor);
    }
    bs->alpha_track[i] = smooth(bs->alpha_track[i], r, rates.alpha);
    bs->beta_track[i] = smooth(bs->beta_track[i], bs->alpha_track[i], rates.beta);
    const float span = bs->band_ratio[i] - bs->sfloor_track[i];
    step = detector_step(state, i, step, active, bs->beta_track[i], span, switches.dependency);
  }
  return step;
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

bool update_far_meter(AecEngineState* state, SmootherRates far) {
  AecBandState* bs = state->band_state;
  const float a = bs->far_level[1];
  if ((state->sw_flag & kFlagFarMeterFromSubband1) == 0)
    bs->far_meter = smooth(bs->far_meter, a, far);
  // Learn only while the subband-1 reference stands clearly above its floor.
  return a > bs->far_meter * state->factor_near_fa_calc;
}

void update_published_statistics(AecEngineState* state, float far_near_rate, bool learn) {
  AecBandState* bs = state->band_state;
  const AecWorkArea* work = state->work;
  if (learn) {
    const float target = work->far_log[1] - work->echo_log;
    float ld = bs->far_near_ld + (target - bs->far_near_ld) * far_near_rate;
    if (ld > state->far_near_ld_max) ld = state->far_near_ld_max;
    if (ld < -state->far_near_ld_max) ld = -state->far_near_ld_max;
    bs->far_near_ld = ld;
  }
  if ((state->sw_flag & kFlagBandRatioMean) != 0) {
    bs->band_ratio_mean = bs->band_ratio[2] / 2.0f + bs->band_ratio[1] / 2.0f;
  } else {
    bs->band_ratio_mean = 0.0f;
  }
}

void update_far_near(AecEngineState* state) {
  const SmootherRates far = smoother_rates(state->nr_far_near_shl_ri, state->nr_far_near_shl_fa);
  const bool learn = update_far_meter(state, far);
  update_published_statistics(state, shift_reciprocal(state->nr_far_near_shl), learn);
}

void update_band_steps(AecEngineState* state, int count, const StepRates& rates) {
  const StepSwitches switches = step_switches(state);
  for (int i = 0; i < count; ++i) state->work->step[i] = band_step(state, i, rates, switches);
}

void update_step_sizes(AecEngineState* state) {
  update_band_steps(state, active_band_count(state), step_rates(state));
}

}  // namespace tamvox::engine
