// Step-size control: correlation detector, far/near measures, step factors
// and the double-talk detector, on hand-set engine records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bare_engine.h"
#include "engine/engine.h"

namespace tamvox::engine {
namespace {

using testing::BareEngine;

// The step-control parameters at their default values.
void set_step_defaults(AecEngineState* s) {
  // Plain assignment leaves the detector, band-ratio-mean, subband-1 meter and inverted-exponent
  // switches clear; a test ORs in the ones it needs or replaces the whole word.
  s->sw_flag = kFlagPerBandThresholds;
  s->corr_thres = 31785.0f / 32768.0f;
  // A shift of -n moves a tracker by 1/2^n of its distance to the target per call, so -5 means
  // 1/32 and 0 means a jump. The ri value serves a rising target, the fa value a falling one.
  s->nr_steps_shl_ri = -5;
  s->nr_steps_shl_fa = -11;
  s->nr_far_near_shl_ri = -14;
  s->nr_far_near_shl_fa = 0;
  s->factor_near_fa_calc = 2.0f;
  s->nr_far_near_shl = -8;
  s->far_near_ld_max = 4.0f;
  s->s_sfloor_attack = -8;
  s->s_sfloor_decay = -4;
  s->alpha_smooth_attack = -2;
  s->alpha_smooth_decay = -2;
  s->beta_smooth_attack = -1;
  s->beta_smooth_decay = -15;
  s->st_detector_sensitivity = 11469.0f / 32768.0f;
  s->dt_detector_sensitivity = 26214.0f / 32768.0f;
  s->st_step_min = 11469.0f / 32768.0f;
  s->st_step_max = 31130.0f / 32768.0f;
  s->st_step_mult = 7.0f;
  s->dt_step_mult = 0.5f;
  s->dt_flag_dependency = 0;
  for (float& t : s->band_sig_thresh) t = 49.0f / 32768.0f;
}

// googletest builds a new fixture for each test, so changes to parameters or trackers never reach
// the next test. Within one test they persist from case to case, which is why the case loops set
// their inputs again.
class StepControl : public ::testing::Test {
 protected:
  StepControl() {
    e.set_lengths({150, 136, 136, 136, 136, 136});
    set_step_defaults(e.state.get());
    // The tests count from this start: a ratio r of 10 is 14 above it, and -5 is 1 below.
    for (float& r : e.bands->band_ratio) r = -4.0f;
    e.bands->far_near_ld = -4.0f;
    e.bands->band_ratio_mean = -4.0f;
  }
  AecBandState& bs() { return *e.bands; }
  AecWorkArea& work() { return *e.work; }
  BareEngine e;
};

// --- track_correlation ---------------------------------------------------

TEST_F(StepControl, AllZeroHistoriesGiveNoCorrelation) {
  // The position has to stay inside the ring, hence the modulo. With both sums at 0 there is no
  // ratio to judge, and the flag must come out as 0.
  for (int k = 0; k < 200; ++k) {
    bs().hist_pos = static_cast<std::int16_t>(k % kHistorySize);
    track_correlation(e.state.get(), e.state->corr_thres);
  }
  EXPECT_EQ(bs().corr_sum, 0.0f);
  EXPECT_EQ(bs().corr_abs_sum, 0.0f);
  EXPECT_EQ(bs().corr_flag, 0.0f);
}

// 300 steps are far more than the window, so products that have aged out must have left the sums
// again.
TEST_F(StepControl, CorrelationSumsCoverTheNewest63Products) {
  const unsigned seed = 1234;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (int k = 1; k <= 300; ++k) {
    const int p = k % kHistorySize;
    // The position and both samples of the slot go in before the call, which takes the slot at
    // hist_pos as the newest.
    bs().hist_pos = static_cast<std::int16_t>(p);
    bs().capture_hist[p] = dist(rng);
    bs().echo_hist[p] = dist(rng);
    track_correlation(e.state.get(), e.state->corr_thres);
  }
  double sum = 0.0;
  double abs_sum = 0.0;
  // Age 0 is the slot written at step 300 and age 62 the one from step 238, so the window holds
  // only slots the loop has filled.
  for (int age = 0; age < 63; ++age) {
    const int p = ((300 - age) % kHistorySize + kHistorySize) % kHistorySize;
    // Each product is weighted by 1/64 although 63 are summed. Double arithmetic keeps this side's
    // rounding well below the 1e-5 tolerance.
    const double product = double{bs().echo_hist[p]} * bs().capture_hist[p] / 64.0;
    sum += product;
    abs_sum += std::fabs(product);
  }
  EXPECT_NEAR(bs().corr_sum, sum, 1e-5) << "seed " << seed;
  EXPECT_NEAR(bs().corr_abs_sum, abs_sum, 1e-5) << "seed " << seed;
}

TEST_F(StepControl, CorrelatedAndAntiCorrelatedHistoriesSetTheFlag) {
  for (const float sign : {1.0f, -1.0f}) {
    // Starts the second sign from empty histories and sums; otherwise products of the first sign
    // would still be in them. It also clears the fixture's -4 values, which this test does not
    // check.
    bs() = AecBandState{};
    for (int k = 1; k <= 100; ++k) {
      const int p = k % kHistorySize;
      // v runs from 0.10 to 0.16 and is never negative, so all products share one sign and the
      // sum's magnitude matches the absolute sum. That ratio of about 1 clears the threshold of
      // 0.97 for either sign.
      const float v = 0.1f + 0.01f * static_cast<float>(k % 7);
      bs().hist_pos = static_cast<std::int16_t>(p);
      bs().capture_hist[p] = v;
      bs().echo_hist[p] = sign * v;
      track_correlation(e.state.get(), e.state->corr_thres);
    }
    EXPECT_EQ(bs().corr_flag, 1.0f) << "sign " << sign;
  }
}

// --- update_far_near -------------------------------------------------------

TEST_F(StepControl, FarMeterRisesSlowlyAndFallsAtOnce) {
  // Rising from 0 to 1 with shift -14 covers 1/2^14, or 1/16384, in one call. The second target,
  // 1/65536, is lower, so shift 0 applies and the meter lands on it exactly.
  bs().far_level[1] = 1.0f;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().far_meter, 1.0f / 16384.0f);
  bs().far_level[1] = 1.0f / 65536.0f;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().far_meter, 1.0f / 65536.0f);
}

TEST_F(StepControl, FarMeterIsLeftToTheDriverWithAec12) {
  e.state->sw_flag |= kFlagFarMeterFromSubband1;
  bs().far_meter = 0.125f;
  // A level above the meter's 0.125 would raise it if this call still did the smoothing. With the
  // flag set, the frame driver's steps update far_meter from the reference vector before calling
  // update_far_near.
  bs().far_level[1] = 1.0f;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().far_meter, 0.125f);
}

TEST_F(StepControl, FarNearLdStaysWithinItsBounds) {
  e.state->nr_far_near_shl = 0;  // follow the target at once
  // The target is far_log minus echo_log, held within plus or minus far_near_ld_max: 28 becomes 4,
  // -28 becomes -4, and 1.5 passes unchanged.
  struct Case {
    float far_log, echo_log, expected;
  } cases[] = {{30.0f, 2.0f, 4.0f}, {2.0f, 30.0f, -4.0f}, {20.0f, 18.5f, 1.5f}};
  for (const Case& c : cases) {
    // The previous case raised the meter slightly; resetting it keeps far_level[1] above twice
    // far_meter, the condition for an update.
    bs().far_meter = 0.0f;
    bs().far_level[1] = 0.5f;
    work().far_log[1] = c.far_log;
    work().echo_log = c.echo_log;
    update_far_near(e.state.get());
    EXPECT_EQ(bs().far_near_ld, c.expected) << c.far_log << " " << c.echo_log;
  }
}

TEST_F(StepControl, FarNearLdHoldsWhileReferenceIsNearItsFloor) {
  e.state->sw_flag |= kFlagFarMeterFromSubband1;  // keep far_meter where the test puts it
  e.state->nr_far_near_shl = 0;
  work().far_log[1] = 30.0f;
  bs().far_meter = 0.25f;
  bs().far_level[1] = 0.5f;  // exactly factor_near_fa_calc times far_meter: no update
  update_far_near(e.state.get());
  EXPECT_EQ(bs().far_near_ld, -4.0f);
  // The comparison is strict, so a level just above 0.5 is enough to let the value jump to its
  // upper bound.
  bs().far_level[1] = 0.5000001f;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().far_near_ld, 4.0f);
}

TEST_F(StepControl, BandRatioMeanFollowsAec16) {
  // Only bands 1 and 2 enter the mean, (3 + 6) / 2 = 4.5; the others still hold -4. Without the
  // flag the call writes 0 over the fixture's -4.
  bs().band_ratio[1] = 3.0f;
  bs().band_ratio[2] = 6.0f;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().band_ratio_mean, 0.0f);
  e.state->sw_flag |= kFlagBandRatioMean;
  update_far_near(e.state.get());
  EXPECT_EQ(bs().band_ratio_mean, 4.5f);
}

// --- update_step_sizes -----------------------------------------------------

TEST_F(StepControl, ThresholdEqualityCountsAsActive) {
  const float thresh = e.state->band_sig_thresh[2];
  bs().far_level[2] = thresh;
  // The next float below the threshold must already make the band inactive, with step 0. Both
  // bands get r = 10, above their average, so an active one takes the full step 1.
  bs().far_level[3] = std::nextafter(thresh, 0.0f);
  for (int i : {2, 3}) {
    work().far_log[i] = 20.0f;
    work().error_log[i] = 10.0f;
  }
  update_step_sizes(e.state.get());
  EXPECT_EQ(work().step[2], 1.0f);
  EXPECT_EQ(work().step[3], 0.0f);
}

TEST_F(StepControl, StepFallsWithTheRatioBelowItsAverage) {
  // band_ratio stays at -4 (no correlation, no detector); r = -4 - delta.
  struct Case {
    // The step is 2^(-2 delta), capped at 1: r = -5 gives delta 1 and 1/4, r = -6.5 gives 2.5 and
    // 1/32. The inverted flag flips the sign of delta, so -3 gives 1/4 and -5 hits the cap.
    bool inverted;
    float r, expected;
  } cases[] = {{false, -4.0f, 1.0f}, {false, -5.0f, 0.25f},      {false, -6.5f, 1.0f / 32.0f},
               {false, 3.0f, 1.0f},  {true, -4.0f, 1.0f},        {true, -5.0f, 1.0f},
               {true, -3.0f, 0.25f}, {true, -2.0f, 1.0f / 16.0f}};
  for (const Case& c : cases) {
    e.state->sw_flag = c.inverted ? kFlagInvertedStepExponent : 0;
    bs().far_level[0] = 0.5f;
    work().far_log[0] = 20.0f;
    work().error_log[0] = 20.0f - c.r;
    update_step_sizes(e.state.get());
    EXPECT_EQ(bs().band_ratio[0], -4.0f);
    EXPECT_FLOAT_EQ(work().step[0], c.expected) << "inverted " << c.inverted << " r " << c.r;
  }
}

TEST_F(StepControl, BandRatioLearnsOnlyWithCorrelationOrDetector) {
  bs().far_level[1] = 0.5f;
  work().far_log[1] = 20.0f;
  work().error_log[1] = 10.0f;
  update_step_sizes(e.state.get());
  EXPECT_EQ(bs().band_ratio[1], -4.0f);
  // r is 10, which is 14 above the average, and shift -5 takes 14/32 of it per call. The
  // correlation flag is then cleared so that the last call can learn only through the detector.
  bs().corr_flag = 1.0f;
  update_step_sizes(e.state.get());
  EXPECT_EQ(bs().band_ratio[1], -4.0f + 14.0f / 32.0f);
  bs().corr_flag = 0.0f;
  e.state->sw_flag |= kFlagDoubleTalkDetector;
  update_step_sizes(e.state.get());
  EXPECT_GT(bs().band_ratio[1], -4.0f + 14.0f / 32.0f);
}

// An inactive band and the detector's dependency bits.
TEST_F(StepControl, InactiveBandWithDetector) {
  // A silent band gets st_step_min, 11469/32768, only when both flags are on and its own
  // dependency bit is clear. Band 4 answers to bit 4, so bit 3 changes nothing.
  struct Case {
    std::uint16_t flags;
    std::uint16_t dependency;
    float expected;
  } cases[] = {
      {0, 0, 0.0f},
      {kFlagDoubleTalkDetector, 0, 0.0f},
      {kFlagBandRatioMean, 0, 0.0f},
      {kFlagDoubleTalkDetector | kFlagBandRatioMean, 0, 11469.0f / 32768.0f},
      {kFlagDoubleTalkDetector | kFlagBandRatioMean, 1u << 4, 0.0f},
      {kFlagDoubleTalkDetector | kFlagBandRatioMean, 1u << 3, 11469.0f / 32768.0f},
  };
  for (const Case& c : cases) {
    e.state->sw_flag = c.flags;
    e.state->dt_flag_dependency = c.dependency;
    bs().far_level[4] = 0.0f;
    update_step_sizes(e.state.get());
    EXPECT_EQ(work().step[4], c.expected) << "flags " << c.flags << " dep " << c.dependency;
  }
}

// With the detector on and the band's dependency bit set, the single-talk and
// double-talk decisions pick the step. The trackers are frozen (a positive
// shift divides by 2^63) so that each case sees the values it sets up.
TEST_F(StepControl, DetectorDecisionsForADependentBand) {
  AecEngineState* s = e.state.get();
  s->sw_flag = kFlagDoubleTalkDetector | kFlagBandRatioMean;
  s->dt_flag_dependency = 1u << 1;
  s->nr_steps_shl_ri = s->nr_steps_shl_fa = 1;
  s->s_sfloor_attack = s->s_sfloor_decay = 1;
  s->alpha_smooth_attack = s->alpha_smooth_decay = 1;
  s->beta_smooth_attack = s->beta_smooth_decay = 1;

  // span = band_ratio - sfloor = 10; r = 9 gives step 2^-2 = 0.25.
  struct Case {
    // The tracker is compared with each sensitivity times the span of 10. Single talk: 6 is above
    // 5, and 0.25 times 7 is capped at st_step_max. Double talk: 3 is below 5, and 0.25 is halved.
    // When both or neither hold, the step stays 0.25.
    const char* name;
    float st_sens, dt_sens, beta, expected;
  } cases[] = {
      {"single talk", 0.5f, 0.2f, 6.0f, 31130.0f / 32768.0f},
      {"double talk", 0.8f, 0.5f, 3.0f, 0.125f},
      {"both", 0.2f, 0.8f, 5.0f, 0.25f},
      {"neither", 0.8f, 0.2f, 5.0f, 0.25f},
  };
  for (const Case& c : cases) {
    s->st_detector_sensitivity = c.st_sens;
    s->dt_detector_sensitivity = c.dt_sens;
    bs().band_ratio[1] = 10.0f;
    bs().sfloor_track[1] = 0.0f;
    // Both trackers get the same value, and the frozen smoothing keeps it there for the decision.
    bs().alpha_track[1] = c.beta;
    bs().beta_track[1] = c.beta;
    bs().far_level[1] = 0.5f;
    work().far_log[1] = 20.0f;
    work().error_log[1] = 11.0f;
    update_step_sizes(s);
    EXPECT_EQ(work().step[1], c.expected) << c.name;
    // Band 2 has its bit clear: always the single-talk rule.
    EXPECT_GE(work().step[2], s->st_step_min) << c.name;
  }
}

TEST_F(StepControl, FloorMovesOnlyBelowTheMidpoint) {
  e.state->sw_flag = kFlagDoubleTalkDetector;
  // The detector flag lets band_ratio learn, and a moving ratio would shift the midpoint, here (10
  // + 2) / 2 = 6.
  e.state->nr_steps_shl_ri = e.state->nr_steps_shl_fa = 1;  // hold band_ratio
  e.state->s_sfloor_attack = e.state->s_sfloor_decay = 0;   // floor jumps to r
  bs().band_ratio[0] = 10.0f;
  bs().sfloor_track[0] = 2.0f;
  bs().far_level[0] = 0.5f;
  work().far_log[0] = 20.0f;
  work().error_log[0] = 13.0f;  // r = 7 lies above the midpoint 6
  update_step_sizes(e.state.get());
  EXPECT_EQ(bs().sfloor_track[0], 2.0f);
  // This step relies on the first call having left the floor at 2, so the midpoint is still 6.
  work().error_log[0] = 15.0f;  // r = 5 lies below it
  update_step_sizes(e.state.get());
  EXPECT_EQ(bs().sfloor_track[0], 5.0f);
}

}  // namespace
}  // namespace tamvox::engine
