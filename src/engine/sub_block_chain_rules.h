// The arithmetic of the per-sub-block chain, written once: the shift
// smoother with its two rates, a level meter's input, one band's step
// control and the far/near measures. The plain units (level_meters.cc,
// step_control.cc) and the batched driver's per-band chain
// (fast_sub_block_chain.cc) run these very functions; the lane chain
// (simd/sub_block_chain_lanes.h) has its own vector form of the per-band
// parts and shares the rest.
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/engine_state.h"

namespace tamvox::engine {

// 1 / shift_divisor(s) exactly: 2^-k for the same k in 0..63, built from its
// exponent bits (a normal float, so no division is needed).
static inline float shift_reciprocal(int s) {
  const unsigned amount = static_cast<unsigned>(((-s) % 64 + 64) % 64);
  return std::bit_cast<float>((127u - amount) << 23);
}

// A shift smoother's rates: the reciprocals of its attack and decay divisors.
struct SmootherRates {
  float up;
  float down;
};

static inline SmootherRates smoother_rates(int attack, int decay) {
  return {shift_reciprocal(attack), shift_reciprocal(decay)};
}

// shift_smooth() of engine_math.h with the rates: v + (x - v) / D as
// v + (x - v) * (1 / D). The two are the same correctly rounded value, since
// 1 / D is a power of two that a float holds exactly.
static inline float smooth(float v, float x, SmootherRates rates) {
  const float diff = x - v;
  return v + diff * (diff >= 0.0f ? rates.up : rates.down);
}

// A level meter after one sub-block: |v| for a real band, |re| + |im| (not
// the modulus) for a complex band, into the smoother.
static inline float meter_level(float level, const float* v, int floats, SmootherRates rates) {
  const float m = floats == 1 ? std::fabs(v[0]) : std::fabs(v[0]) + std::fabs(v[1]);
  return smooth(level, m, rates);
}

// The rates of the step control's four smoothers.
struct StepRates {
  SmootherRates ratio;   // nr_steps_shl_ri, nr_steps_shl_fa
  SmootherRates sfloor;  // s_sfloor_attack, s_sfloor_decay
  SmootherRates alpha;   // alpha_smooth_attack, alpha_smooth_decay
  SmootherRates beta;    // beta_smooth_attack, beta_smooth_decay
};

static inline StepRates step_rates(const AecEngineState* state) {
  return {smoother_rates(state->nr_steps_shl_ri, state->nr_steps_shl_fa),
          smoother_rates(state->s_sfloor_attack, state->s_sfloor_decay),
          smoother_rates(state->alpha_smooth_attack, state->alpha_smooth_decay),
          smoother_rates(state->beta_smooth_attack, state->beta_smooth_decay)};
}

// The switches of sw_flag that the step control reads.
struct StepSwitches {
  bool detector;    // aec_1_5: the single-talk / double-talk detector
  bool inverted;    // aec_1_41: the sign of the step exponent
  bool dependency;  // aec_1_6: dt_flag_dependency, band_ratio_mean
};

static inline StepSwitches step_switches(const AecEngineState* state) {
  return {(state->sw_flag & kFlagDoubleTalkDetector) != 0,
          (state->sw_flag & kFlagInvertedStepExponent) != 0,
          (state->sw_flag & kFlagBandRatioMean) != 0};
}

// Whether an active band's ratio learns on this sub-block: always with the
// detector, else while the correlation detector holds.
static inline bool band_ratios_learn(const AecEngineState* state, StepSwitches switches) {
  return switches.detector || state->band_state->corr_flag == 1.0f;
}

// Whether band i's reference level stands at its threshold, so that its
// step adapts.
static inline bool band_active(const AecEngineState* state, int i) {
  return state->band_state->far_level[i] >= state->band_sig_thresh[i];
}

// Subband 1's own measures, a sub-block at a time (the plain driver runs
// them between its other steps, the optimised chains together):
// far_meter from the raw reference subband 1 when aec_1_2 is set,
static inline void feed_far_meter_from_subband1(AecBandState* bs, const float* reference_vector,
                                                SmootherRates far) {
  const float x = std::fabs(reference_vector[1]);
  bs->far_meter = smooth(bs->far_meter, x + x, far);
}

// the capture history's next entry (its real part, 0 without the band),
static inline void push_capture_history(AecBandState* bs, float capture_re) {
  bs->hist_pos = static_cast<std::int16_t>(bs->hist_pos + 1);
  if (bs->hist_pos == kHistorySize) bs->hist_pos = 0;
  bs->capture_hist[bs->hist_pos] = capture_re;
}

// and the echo meter with the echo estimate's history entry.
static inline void meter_subband1_echo(AecBandState* bs, float echo_re, float echo_im,
                                       SmootherRates meter) {
  bs->echo_meter = smooth(bs->echo_meter, std::fabs(echo_re) + std::fabs(echo_im), meter);
  bs->echo_hist[bs->hist_pos] = echo_re;
}

// step_control.cc. The step of bands 0 to count - 1 into work->step, from
// their log levels in work->far_log and work->error_log; the band ratios
// and the detector's trackers advance.
void update_band_steps(AecEngineState* state, int count, const StepRates& rates);
// The far meter from subband 1's reference level (unless aec_1_2 feeds it
// from the raw subband); whether far_near_ld learns on this sub-block.
bool update_far_meter(AecEngineState* state, SmootherRates far);
// far_near_ld (when it learns, from far_log[1] and echo_log, at the rate of
// nr_far_near_shl) and band_ratio_mean: the two published statistics.
void update_published_statistics(AecEngineState* state, float far_near_rate, bool learn);

}  // namespace tamvox::engine
