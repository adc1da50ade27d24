// Engine allocation, parameter application and reset.
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/filterbank_tables.h"
#include "platform/locked_pages.h"

namespace tamvox::engine {
namespace {

using test::default_parameter_words;
using test::ParameterWords;

// Checks how sixteen-bit parameter words become engine state and how a reset turns that state into
// band layouts, delay-line positions and start values. The fixture creates one engine for each
// test and releases it afterwards; the two allocation tests at the end manage their own engines
// because they count live blocks from zero. Control runs in a fixed order: create, apply the
// words, reset, then read the fields, since the reset works from what the apply step stored.
// Expected fractions are compared exactly, which holds because scaling a sixteen-bit integer by a
// power of two such as 1/32768 loses no bits in a float.
constexpr float kQ15 = 1.0f / 32768.0f;

class EngineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_engine();
    // A fatal failure here skips the test body, but gtest still calls TearDown, so release_engine
    // must accept a null state.
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override { release_engine(state_); }

  // The order matters: applying the words stores converted values, and the reset derives from them
  // the band counts, the limited lengths and the line positions. Fields such as active_bands
  // describe the new words after the second call.
  void apply_and_reset(const ParameterWords& words) {
    apply_engine_parameters(state_, words.data());
    reset_engine(state_);
  }

  // Replaces the six length words in an otherwise default block. The default sw_flag of 2 is the
  // value the default words already carry, so a caller that passes lengths alone changes nothing
  // else.
  void apply_lengths(std::array<std::int16_t, 6> lengths, std::uint16_t sw_flag = 2) {
    ParameterWords words = default_parameter_words();
    words[test::kWordSwFlag] = static_cast<std::int16_t>(sw_flag);
    for (int i = 0; i < 6; ++i) words[test::kWordNrCoeffs + i] = lengths[i];
    apply_and_reset(words);
  }

  AecBandState& bands() { return *state_->band_state; }

  // Floats used by the coefficients and by the delay lines, from the layout
  // that the reset produced.
  int coefficient_floats() const {
    // Band 0 is real and takes one float per coefficient; each later band takes two, for the real
    // and imaginary parts. A negative length counts as zero. With the default lengths this gives
    // 150 + 5 * 2 * 136 = 1510.
    int total = 0;
    for (int i = 0; i < active(); ++i) {
      const int n = std::max<int>(state_->nr_coeffs[i], 0);
      total += (i == 0 ? 1 : 2) * n;
    }
    return total;
  }
  // Finds the end of the used part of the delay-line store from the last active band alone,
  // because the bands lie one after another. line_pos marks where a band's history ends and its
  // frame entries begin, so adding the frame entries gives the end: by default 1690 + 40 = 1730.
  int line_floats_end() const {
    const int last = active() - 1;
    // With no active band the index would be -1, so the function returns before line_pos is read.
    if (last < 0) return 0;
    const int frame = (last == 0 ? 1 : 2) * kSubBlocksPerFrame;
    return static_cast<int>(state_->band_state->line_pos[last] - state_->band_state->line_store) +
           frame;
  }
  // The sum over the three groups is also the index just past the last active band, which is why
  // the helpers above can loop from 0 up to it.
  int active() const {
    return state_->active_bands[0] + state_->active_bands[1] + state_->active_bands[2];
  }

  AecEngineState* state_ = nullptr;
};

TEST_F(EngineStateTest, CreateLinksAllBlocks) {
  EXPECT_NE(state_->band_state, nullptr);
  EXPECT_NE(state_->work, nullptr);
  ASSERT_NE(state_->filterbank, nullptr);
  EXPECT_NE(state_->filterbank->setup, nullptr);
  EXPECT_NE(state_->filterbank->scratch, nullptr);
  // The six blocks are the state itself, band_state, work, filterbank, and the filterbank's setup
  // and scratch.
  EXPECT_EQ(platform::testing::live_locked_blocks(), 6);
}

TEST_F(EngineStateTest, DefaultParametersReset) {
  apply_and_reset(default_parameter_words());
  EXPECT_EQ(state_->b_len, 4);
  EXPECT_EQ(state_->active_bands[0], 1);
  EXPECT_EQ(state_->active_bands[1], 5);
  EXPECT_EQ(state_->active_bands[2], 0);
  EXPECT_EQ(state_->inactive_bands[0], 0);
  EXPECT_EQ(state_->inactive_bands[1], 0);
  EXPECT_EQ(state_->inactive_bands[2], 0);
  // With the per-band switch set in the default words, band 0, band 1 and the remaining four bands
  // take three different thresholds. ThresholdsWithoutPerBandSwitch shows the same words giving
  // band 0's value everywhere once the switch is cleared.
  const float thresholds[6] = {49 * kQ15, 39 * kQ15, 16 * kQ15, 16 * kQ15, 16 * kQ15, 16 * kQ15};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->band_sig_thresh[i], thresholds[i]) << i;
  EXPECT_EQ(coefficient_floats(), 1510);
  EXPECT_EQ(line_floats_end(), 1730);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bands().band_ratio[i], -4.0f) << i;
  EXPECT_EQ(bands().far_near_ld, -4.0f);
  EXPECT_EQ(bands().band_ratio_mean, -4.0f);
  EXPECT_EQ(bands().subblocks_per_frame, 20);

  const FilterbankSetup& setup = *state_->filterbank->setup;
  EXPECT_EQ(setup.transform_len, 11);
  EXPECT_EQ(setup.taps, 7);
  EXPECT_EQ(setup.hop, 8);
  EXPECT_EQ(setup.gain, 2979.0f / 32768.0f);
  EXPECT_EQ(setup.proto, kPrototypeFilter);
  EXPECT_EQ(setup.twiddles, kTwiddles);
}

TEST_F(EngineStateTest, DelayLinePositionsFollowTheLayout) {
  apply_and_reset(default_parameter_words());
  // Band 0: 150 history floats and 20 frame floats; complex bands 272 + 40.
  const int expected[6] = {150,
                           170 + 272,
                           170 + 312 + 272,
                           170 + 2 * 312 + 272,
                           170 + 3 * 312 + 272,
                           170 + 4 * 312 + 272};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bands().line_pos[i] - bands().line_store, expected[i]) << i;
  }
}

TEST_F(EngineStateTest, ConversionTablePlacesEveryWord) {
  // Word k (0-based) carries k + 1, so each field shows which word it took.
  ParameterWords words;
  // The counts close exactly: 45 single words and 11 preset arrays of 25 make 320, so a field that
  // read its neighbour's word would be off by one and fail.
  for (int k = 0; k < 320; ++k) words[k] = static_cast<std::int16_t>(k + 1);
  // No reset follows, because it would rewrite some of the converted values; b_len, for instance,
  // is expected to be 8 here, and a reset brings values above 5 down to 5.
  apply_engine_parameters(state_, words.data());
  const AecEngineState& s = *state_;
  EXPECT_EQ(s.sw_flag, 1);
  const std::int16_t lengths[6] = {2, 2, 4, 4, 6, 6};  // 2..7, odd ones made even
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.nr_coeffs[i], lengths[i]) << i;
  EXPECT_EQ(s.b_len, 8);
  EXPECT_EQ(s.nr_shl_norm, 9);
  EXPECT_EQ(s.x_max_exp, 10);
  EXPECT_EQ(s.h_max_lim, 11 * kQ15);
  EXPECT_EQ(s.x_max_lim, 12 * kQ15);
  EXPECT_EQ(s.corr_thres, 13 * kQ15);
  EXPECT_EQ(s.sb_meas_shl_ri, 14);
  EXPECT_EQ(s.sb_meas_shl_fa, 15);
  EXPECT_EQ(s.nr_steps_shl_ri, 16);
  EXPECT_EQ(s.nr_steps_shl_fa, 17);
  EXPECT_EQ(s.steps_sig_thresh, 18 * kQ15);
  EXPECT_EQ(s.nr_far_near_shl_ri, 19);
  EXPECT_EQ(s.nr_far_near_shl_fa, 20);
  EXPECT_EQ(s.factor_near_fa_calc, 21.0f);
  EXPECT_EQ(s.nr_far_near_shl, 22);
  // This word is scaled by 1/1024 and st_step_mult by 1/4096, since both need values above 1,
  // which a word scaled by 1/32768 cannot reach. factor_near_fa_calc is taken as a whole number.
  EXPECT_EQ(s.far_near_ld_max, 23.0f / 1024.0f);
  EXPECT_EQ(s.x_min_exp, 24);
  EXPECT_EQ(s.steps_sig_thresh1, 25 * kQ15);
  EXPECT_EQ(s.steps_sig_thresh2, 26 * kQ15);
  // The values 27 to 32, like the other exponent words in this test, lie inside the limit of 60,
  // so they arrive unchanged.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.data_shift[i], 27 + i) << i;
  EXPECT_EQ(s.s_sfloor_attack, 33);
  EXPECT_EQ(s.s_sfloor_decay, 34);
  EXPECT_EQ(s.alpha_smooth_attack, 35);
  EXPECT_EQ(s.alpha_smooth_decay, 36);
  EXPECT_EQ(s.beta_smooth_attack, 37);
  EXPECT_EQ(s.beta_smooth_decay, 38);
  EXPECT_EQ(s.st_detector_sensitivity, 39 * kQ15);
  EXPECT_EQ(s.dt_detector_sensitivity, 40 * kQ15);
  EXPECT_EQ(s.st_step_min, 41 * kQ15);
  EXPECT_EQ(s.st_step_max, 42 * kQ15);
  EXPECT_EQ(s.st_step_mult, 43.0f / 4096.0f);
  EXPECT_EQ(s.dt_step_mult, 44 * kQ15);
  EXPECT_EQ(s.dt_flag_dependency, 45);
  const float* presets[] = {s.sub_0_real, s.sub_1_real, s.sub_1_im, s.sub_2_real,
                            s.sub_2_im,   s.sub_3_real, s.sub_3_im, s.sub_4_real,
                            s.sub_4_im,   s.sub_5_real, s.sub_5_im};
  for (int a = 0; a < 11; ++a) {
    for (int k = 0; k < 25; ++k) {
      // Array a begins at 0-based word 45 + 25 * a, whose content is one higher. The last element,
      // a = 10 and k = 24, gives 46 + 250 + 24 = 320, the final word.
      EXPECT_EQ(presets[a][k], static_cast<float>(46 + 25 * a + k) * kQ15) << a << " " << k;
    }
  }
}

TEST_F(EngineStateTest, DefaultWordsConvert) {
  apply_engine_parameters(state_, default_parameter_words().data());
  EXPECT_EQ(state_->sw_flag, 2);
  EXPECT_EQ(state_->h_max_lim, 0.75f);
  EXPECT_EQ(state_->x_max_lim, 32767.0f / 32768.0f);
  // The scale of 1/1024 makes this word 4096, and the 1/4096 scale makes the st_step_mult word
  // 28672, which yields 7.
  EXPECT_EQ(state_->far_near_ld_max, 4.0f);
  EXPECT_EQ(state_->st_step_mult, 7.0f);
  EXPECT_EQ(state_->dt_step_mult, 0.5f);
  EXPECT_EQ(state_->factor_near_fa_calc, 2.0f);
  EXPECT_EQ(state_->nr_shl_norm, -9);
  EXPECT_EQ(state_->x_max_exp, 4);
  EXPECT_EQ(state_->x_min_exp, -2);
}

// Both words are sets of bits, not quantities. The fields must hold them unsigned: -1 becomes
// 65535 and -32768 becomes 32768, with no sign extension to upset a later bit test or comparison.
TEST_F(EngineStateTest, NegativeSwitchWordsKeepTheirBits) {
  ParameterWords words = default_parameter_words();
  words[test::kWordSwFlag] = -1;
  words[test::kWordDtFlagDependency] = -32768;
  apply_engine_parameters(state_, words.data());
  EXPECT_EQ(state_->sw_flag, 0xFFFF);
  EXPECT_EQ(state_->dt_flag_dependency, 0x8000);
}

// A positive odd length loses one, so 151 becomes 150 and 1 becomes 0. Negative lengths keep their
// exact value, odd or not, because their sign marks a band that may be switched off. 32767 becomes
// just 32766 here, as the cut to the store's capacity comes with the reset.
TEST_F(EngineStateTest, LengthsAreMadeEvenWhenPositiveAndOdd) {
  struct Case {
    std::int16_t word, stored;
  };
  const Case cases[] = {{151, 150}, {150, 150}, {1, 0},     {0, 0},        {-1, -1},
                        {-2, -2},   {-3, -3},   {199, 198}, {32767, 32766}};
  for (const Case& c : cases) {
    ParameterWords words = default_parameter_words();
    for (int i = 0; i < 6; ++i) words[test::kWordNrCoeffs + i] = c.word;
    apply_engine_parameters(state_, words.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->nr_coeffs[i], c.stored) << c.word;
  }
}

// Normalisation has two stages. Applying the words turns 2 and 5 into 4 and leaves the other
// values alone; the reset then maps whatever is not usable, taking zero and negatives to 1 and
// values above 5 to 5.
TEST_F(EngineStateTest, BlockLengthNormalisation) {
  struct Case {
    std::int16_t word;
    // In these cases the flag matters for a block length of 3, which falls back to 1 with it and
    // to 2 without it.
    bool aec_1_5;
    std::int16_t applied;  // after parameter application
    std::int16_t reset;    // after reset
  };
  const Case cases[] = {
      {1, false, 1, 1}, {2, false, 4, 4}, {4, false, 4, 4},     {5, false, 4, 4},
      {3, false, 3, 2}, {3, true, 3, 1},  {0, false, 0, 1},     {-7, false, -7, 1},
      {6, false, 6, 5}, {6, true, 6, 5},  {100, false, 100, 5}, {2, true, 4, 4},
  };
  for (const Case& c : cases) {
    ParameterWords words = default_parameter_words();
    words[test::kWordBLen] = c.word;
    words[test::kWordSwFlag] =
        static_cast<std::int16_t>(2 | (c.aec_1_5 ? kFlagDoubleTalkDetector : 0));
    apply_engine_parameters(state_, words.data());
    EXPECT_EQ(state_->b_len, c.applied) << c.word << " " << c.aec_1_5;
    reset_engine(state_);
    EXPECT_EQ(state_->b_len, c.reset) << c.word << " " << c.aec_1_5;
    // A frame has 20 sub-blocks and must divide into whole blocks, which the results 1, 2, 4 and 5
    // all do.
    EXPECT_EQ(kSubBlocksPerFrame % state_->b_len, 0);
  }
}

TEST_F(EngineStateTest, ThresholdsWithoutPerBandSwitch) {
  ParameterWords words = default_parameter_words();
  words[test::kWordSwFlag] = 0;
  apply_and_reset(words);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->band_sig_thresh[i], 49 * kQ15) << i;
}

// Nine words serve as exponents, and each is clamped to the range -60 to 60 when the words are
// applied, before any reset. The cases sit on both limits, one step beyond them and at the ends of
// the sixteen-bit range.
TEST_F(EngineStateTest, ExponentWordsAreLimited) {
  struct Case {
    std::int16_t word, stored;
  };
  const Case cases[] = {{32767, 60}, {61, 60},   {60, 60},     {0, 0},
                        {-60, -60},  {-61, -60}, {-32768, -60}};
  for (const Case& c : cases) {
    ParameterWords words = default_parameter_words();
    words[test::kWordNrShlNorm] = c.word;
    words[test::kWordXMaxExp] = c.word;
    words[test::kWordXMinExp] = c.word;
    for (int i = 0; i < 6; ++i) words[test::kWordDataShift + i] = c.word;
    apply_engine_parameters(state_, words.data());
    EXPECT_EQ(state_->nr_shl_norm, c.stored) << c.word;
    EXPECT_EQ(state_->x_max_exp, c.stored) << c.word;
    EXPECT_EQ(state_->x_min_exp, c.stored) << c.word;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->data_shift[i], c.stored) << c.word;
  }
}

// One set of six band lengths with the expected count of active and inactive bands in each of the
// three groups. The groups hold one, five and no bands, so active and inactive add up to 1, 5 and
// 0 in every case.
struct LayoutCase {
  std::array<std::int16_t, 6> lengths;
  std::array<std::int16_t, 3> active, inactive;
};

class BandLayoutTest : public EngineStateTest, public ::testing::WithParamInterface<LayoutCase> {};

// Counting starts at band 5 and goes down while lengths are negative; the bands passed are
// switched off. With 150, 136, 136, 136, -2, -2 the run is two bands long, leaving 1 + 3 active. A
// negative length below a non-negative one does not join the run, so that band stays active, and
// the size of the negative number makes no difference.
TEST_P(BandLayoutTest, SwitchesOffTheTopRunOfNegativeLengths) {
  const LayoutCase& c = GetParam();
  apply_lengths(c.lengths);
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(state_->active_bands[g], c.active[g]) << g;
    EXPECT_EQ(state_->inactive_bands[g], c.inactive[g]) << g;
  }
  // Entries of switched-off bands carry reset values too.
  for (int i = 0; i < 6; ++i) {
    // Ratios start at -4 and the levels, logs and trackers at zero. The loop covers all six
    // entries, not just the active ones, so nothing from an earlier layout with more bands can
    // remain.
    EXPECT_EQ(bands().band_ratio[i], -4.0f);
    EXPECT_EQ(bands().far_level[i], 0.0f);
    EXPECT_EQ(bands().error_level[i], 0.0f);
    EXPECT_EQ(state_->work->far_log[i], 0.0f);
    EXPECT_EQ(state_->work->error_log[i], 0.0f);
    EXPECT_EQ(bands().peak_hold[i], 0);
    EXPECT_EQ(bands().half_peak_hold[i], 0);
    EXPECT_EQ(bands().line_energy[i], 0.0f);
    EXPECT_EQ(bands().sfloor_track[i], 0.0f);
    EXPECT_EQ(bands().alpha_track[i], 0.0f);
    EXPECT_EQ(bands().beta_track[i], 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BandLayoutTest,
    ::testing::Values(LayoutCase{{150, 136, 136, 136, 136, 136}, {1, 5, 0}, {0, 0, 0}},
                      LayoutCase{{150, 136, 136, 136, -2, -2}, {1, 3, 0}, {0, 2, 0}},
                      LayoutCase{{150, -2, 136, 136, 136, 136}, {1, 5, 0}, {0, 0, 0}},
                      LayoutCase{{-2, 136, 136, 136, 136, 136}, {1, 5, 0}, {0, 0, 0}},
                      LayoutCase{{150, -1, -2, -3, -4, -5}, {1, 0, 0}, {0, 5, 0}},
                      LayoutCase{{-1, -1, -1, -1, -1, -1}, {0, 0, 0}, {1, 5, 0}}));

TEST_F(EngineStateTest, NegativeLengthInsideTheLayoutTakesOnlyFrameEntries) {
  apply_lengths({150, -2, 136, 136, 136, 136});
  // Band 0 takes 150 + 20 floats. Band 1 has no history, so its frame entries begin right there at
  // 170; they still take 40 floats, which puts band 2's position at 170 + 40 + 272 = 482.
  EXPECT_EQ(bands().line_pos[1] - bands().line_store, 170);  // no history
  EXPECT_EQ(bands().line_pos[2] - bands().line_store, 170 + 40 + 272);
  EXPECT_EQ(coefficient_floats(), 150 + 4 * 272);
}

// With every length negative the run reaches band 0, and the reset must cope with a layout that
// has no last band to measure from.
TEST_F(EngineStateTest, NoActiveBand) {
  apply_lengths({-2, -2, -2, -2, -2, -2});
  EXPECT_EQ(active(), 0);
  EXPECT_EQ(line_floats_end(), 0);
}

// Lower bands are served first from a budget of 2000 coefficient floats, and the first band that
// does not fit gets what is left. Six lengths of 200 use 200 + 4 * 400 = 1800 floats up to band 4,
// so band 5 gets the remaining 200, which is 100 complex coefficients. Bands after an exhausted
// budget get 0, while negative lengths stay negative.
TEST_F(EngineStateTest, OverCapacityLengthsAreCutFromTheTop) {
  struct Case {
    std::array<std::int16_t, 6> lengths, limited;
  };
  const Case cases[] = {
      {{200, 200, 200, 200, 200, 200}, {200, 200, 200, 200, 200, 100}},
      {{200, 200, 200, 200, 200, -2}, {200, 200, 200, 200, 200, -2}},  // fits: 1800
      {{150, 136, 136, 136, 136, 136}, {150, 136, 136, 136, 136, 136}},
      {{200, 200, 200, 200, 200, 198}, {200, 200, 200, 200, 200, 100}},
      {{201, 200, 200, 200, 200, 200}, {200, 200, 200, 200, 200, 100}},
      {{32767, 32767, 32767, 32767, 32767, 32767}, {2000, 0, 0, 0, 0, 0}},
      {{0, 32767, 32767, -2, -2, -2}, {0, 1000, 0, -2, -2, -2}},
      {{-2, 1200, 1200, -2, -2, -2}, {-2, 1000, 0, -2, -2, -2}},
  };
  for (const Case& c : cases) {
    apply_lengths(c.lengths);
    // The limited length is written back to nr_coeffs itself, so later readers of the field see
    // the same length as the layout.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->nr_coeffs[i], c.limited[i]) << i;
    EXPECT_LE(coefficient_floats(), kCoefStoreSize);
    // The delay lines need more room than the coefficients, because each active band adds its
    // frame entries: a full budget with six active bands takes 2000 + 20 + 5 * 40 = 2220 floats.
    EXPECT_LE(line_floats_end(), kLineStoreSize);
  }
}

TEST_F(EngineStateTest, PresetCoefficients) {
  ParameterWords words = default_parameter_words();
  words[test::kWordSwFlag] = static_cast<std::int16_t>(2 | kFlagPresetCoefficients);
  // Thirty is longer than the 25 preset words of a band, so the last five coefficients show that
  // the rest is filled with zeros.
  words[test::kWordNrCoeffs] = 30;
  for (int k = 0; k < 25; ++k) {
    words[test::kWordSub0Real + k] = static_cast<std::int16_t>(100 + k);
    for (int b = 1; b <= 5; ++b) {
      // Real and imaginary parts get opposite signs and a different thousand per band, so a
      // swapped part or a wrong band shows up in the comparison.
      words[test::word_sub_real(b) + k] = static_cast<std::int16_t>(1000 * b + k);
      words[test::word_sub_im(b) + k] = static_cast<std::int16_t>(-1000 * b - k);
    }
  }
  for (int i = 0; i < 6; ++i) words[test::kWordDataShift + i] = static_cast<std::int16_t>(i - 3);
  apply_and_reset(words);

  const float* w = bands().coef_store;
  for (int k = 0; k < 25; ++k) EXPECT_EQ(w[k], (100 + k) * kQ15) << k;
  for (int k = 25; k < 30; ++k) EXPECT_EQ(w[k], 0.0f) << k;
  // Band 1 starts directly after band 0's 30 floats. From there pos runs on through all five
  // complex bands, stepping over one real and imaginary pair at a time, which also checks that no
  // gap lies between bands.
  int pos = 30;
  for (int b = 1; b <= 5; ++b) {
    for (int k = 0; k < 136; ++k, pos += 2) {
      const float re = k < 25 ? (1000 * b + k) * kQ15 : 0.0f;
      const float im = k < 25 ? (-1000 * b - k) * kQ15 : 0.0f;
      // A fatal assertion stops at the first wrong coefficient; one shifted band would otherwise
      // report hundreds of failures.
      ASSERT_EQ(w[pos], re) << b << " " << k;
      ASSERT_EQ(w[pos + 1], im) << b << " " << k;
    }
  }
  EXPECT_EQ(pos, 30 + 5 * 272);
  // The shifts belong to the preset coefficients: they reach band_data_shift when presetting is
  // on, and the reset sets them to zero when it is off.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->band_data_shift[i], i - 3) << i;

  // Without the switch the same words leave zeros.
  words[test::kWordSwFlag] = 2;
  apply_and_reset(words);
  // The loop covers the whole store, including the part beyond the layout's 30 + 1360 floats, and
  // reads through the same pointer because a reset works on the existing block.
  for (int k = 0; k < kCoefStoreSize; ++k) ASSERT_EQ(w[k], 0.0f) << k;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state_->band_data_shift[i], 0) << i;
}

TEST_F(EngineStateTest, PresetsSkipBandsWithoutCoefficients) {
  ParameterWords words = default_parameter_words();
  words[test::kWordSwFlag] = static_cast<std::int16_t>(2 | kFlagPresetCoefficients);
  words[test::kWordNrCoeffs + 1] = 0;
  words[test::kWordNrCoeffs + 5] = -2;
  // If band 1's presets were copied despite its length of 0, this 111 would land at index 150,
  // where band 2's 222 belongs.
  words[test::word_sub_real(1)] = 111;
  words[test::word_sub_real(2)] = 222;
  apply_and_reset(words);
  // Band 1 has no coefficients, so band 2's first tap follows band 0 directly.
  EXPECT_EQ(bands().coef_store[150], 222 * kQ15);
  // Band 1 contributes nothing and band 5 is switched off, so three complex bands of 272 floats
  // remain besides band 0.
  EXPECT_EQ(coefficient_floats(), 150 + 3 * 272);
}

TEST_F(EngineStateTest, ResetClearsRunningState) {
  apply_and_reset(default_parameter_words());
  AecBandState& b = bands();
  FilterbankSetup& setup = *state_->filterbank->setup;
  // Disturb every running quantity that the reset owns.
  b.ref_ring[3] = b.cap_ring[79] = setup.synth_acc[40] = 1.0f;
  b.ref_ring_pos = 17;
  b.cap_ring_pos = 33;
  setup.synth_pos = 24;
  // This is past the 1510 floats of the default layout, so the check fails if the reset clears
  // just the part in use.
  b.coef_store[1999] = 0.5f;
  b.line_store[0] = b.line_store[149] = 0.25f;
  // A moved position must be computed again from the lengths, not merely left or set to the start
  // of the store; the expected offset is 150.
  b.line_pos[0] += 7;
  b.line_energy[2] = 3.0f;
  b.peak_hold[1] = b.half_peak_hold[5] = 9;
  b.far_level[0] = b.error_level[4] = 0.1f;
  b.band_ratio[3] = 2.0f;
  b.echo_meter = b.far_meter = 0.3f;
  b.far_near_ld = b.band_ratio_mean = 1.0f;
  b.capture_hist[10] = b.echo_hist[63] = 0.7f;
  b.hist_pos = 12;
  b.corr_sum = b.corr_abs_sum = b.corr_flag = 1.0f;
  b.sfloor_track[0] = b.alpha_track[1] = b.beta_track[2] = 0.4f;
  state_->band_data_shift[0] = -2;
  // The words are not applied again: the reset must rebuild everything from the parameter fields
  // already in the state.
  reset_engine(state_);

  EXPECT_EQ(b.ref_ring[3], 0.0f);
  EXPECT_EQ(b.cap_ring[79], 0.0f);
  EXPECT_EQ(setup.synth_acc[40], 0.0f);
  EXPECT_EQ(b.ref_ring_pos, 0);
  EXPECT_EQ(b.cap_ring_pos, 0);
  EXPECT_EQ(setup.synth_pos, 0);
  EXPECT_EQ(b.coef_store[1999], 0.0f);
  EXPECT_EQ(b.line_store[0], 0.0f);
  EXPECT_EQ(b.line_store[149], 0.0f);
  EXPECT_EQ(b.line_pos[0], b.line_store + 150);
  EXPECT_EQ(b.line_energy[2], 0.0f);
  EXPECT_EQ(b.peak_hold[1], 0);
  EXPECT_EQ(b.half_peak_hold[5], 0);
  EXPECT_EQ(b.far_level[0], 0.0f);
  EXPECT_EQ(b.error_level[4], 0.0f);
  EXPECT_EQ(b.band_ratio[3], -4.0f);
  EXPECT_EQ(b.echo_meter, 0.0f);
  EXPECT_EQ(b.far_meter, 0.0f);
  EXPECT_EQ(b.far_near_ld, -4.0f);
  EXPECT_EQ(b.band_ratio_mean, -4.0f);
  EXPECT_EQ(b.capture_hist[10], 0.0f);
  EXPECT_EQ(b.echo_hist[63], 0.0f);
  EXPECT_EQ(b.hist_pos, 0);
  EXPECT_EQ(b.corr_sum, 0.0f);
  EXPECT_EQ(b.corr_abs_sum, 0.0f);
  EXPECT_EQ(b.corr_flag, 0.0f);
  EXPECT_EQ(b.sfloor_track[0], 0.0f);
  EXPECT_EQ(b.alpha_track[1], 0.0f);
  EXPECT_EQ(b.beta_track[2], 0.0f);
  EXPECT_EQ(state_->band_data_shift[0], 0);
}

// The reset rewrites some of its own inputs, so running it on its own result must change nothing.
// The sets provoke this: a length of 200 in band 5 has become 100 and must not be cut again, and a
// block length of 3 has become 2, or 1 with the double-talk flag, and must stay there.
TEST_F(EngineStateTest, TwoResetsEqualOne) {
  const std::array<std::int16_t, 6> length_sets[] = {
      {150, 136, 136, 136, 136, 136}, {200, 200, 200, 200, 200, 200}, {150, 136, -2, -2, -2, -2}};
  for (const auto& lengths : length_sets) {
    for (std::uint16_t flags :
         {std::uint16_t{2}, std::uint16_t{2 | kFlagPresetCoefficients | kFlagDoubleTalkDetector}}) {
      ParameterWords words = default_parameter_words();
      words[test::kWordSwFlag] = static_cast<std::int16_t>(flags);
      words[test::kWordBLen] = 3;
      for (int i = 0; i < 6; ++i) words[test::kWordNrCoeffs + i] = lengths[i];
      for (int k = 0; k < 25; ++k) words[test::kWordSub0Real + k] = static_cast<std::int16_t>(k);
      apply_and_reset(words);
      std::vector<unsigned char> engine(sizeof(AecEngineState));
      std::vector<unsigned char> band(sizeof(AecBandState));
      std::vector<unsigned char> setup(sizeof(FilterbankSetup));
      // Whole structures are compared as raw bytes, pointers included, so the second reset must
      // also keep the same blocks and line positions. The snapshots are copied out because the
      // reset overwrites the originals.
      std::memcpy(engine.data(), state_, engine.size());
      std::memcpy(band.data(), state_->band_state, band.size());
      std::memcpy(setup.data(), state_->filterbank->setup, setup.size());
      reset_engine(state_);
      EXPECT_EQ(std::memcmp(engine.data(), state_, engine.size()), 0);
      EXPECT_EQ(std::memcmp(band.data(), state_->band_state, band.size()), 0);
      EXPECT_EQ(std::memcmp(setup.data(), state_->filterbank->setup, setup.size()), 0);
    }
  }
}

TEST(EngineAllocationTest, FailureAtEachBlockLeavesNothingAllocated) {
  // The counts below are absolute, so a block still held by an earlier test would distort them;
  // the test stops here in that case.
  ASSERT_EQ(platform::testing::live_locked_blocks(), 0);
  for (unsigned long failing = 1; failing <= 6; ++failing) {
    platform::testing::fail_locked_allocation_at(failing);
    EXPECT_EQ(create_engine(), nullptr) << failing;
    // Whichever allocation fails, the blocks obtained before it must have been returned, since the
    // caller gets a null pointer and has nothing left to release.
    EXPECT_EQ(platform::testing::live_locked_blocks(), 0) << failing;
  }
  // Arming the seventh allocation must not disturb creation, which shows that it asks for no more
  // than six blocks.
  platform::testing::fail_locked_allocation_at(7);
  AecEngineState* state = create_engine();
  // Failure injection is switched off before the next assertion, which could leave the test early
  // and let it reach later ones.
  platform::testing::fail_locked_allocation_at(0);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(platform::testing::live_locked_blocks(), 6);
  release_engine(state);
  EXPECT_EQ(platform::testing::live_locked_blocks(), 0);
}

TEST(EngineAllocationTest, ReleaseTakesPartlyBuiltStates) {
  release_engine(nullptr);
  AecEngineState* state = create_engine();
  ASSERT_NE(state, nullptr);
  platform::release_locked_pages(state->work);
  // A pointer whose block was released by hand must be cleared, or release_engine would release it
  // a second time. The four remaining blocks are left for it to find.
  state->work = nullptr;
  platform::release_locked_pages(state->filterbank->scratch);
  state->filterbank->scratch = nullptr;
  release_engine(state);
  EXPECT_EQ(platform::testing::live_locked_blocks(), 0);

  state = create_engine();
  ASSERT_NE(state, nullptr);
  // The local pointer keeps the filterbank reachable while its parts are released. Setup and
  // scratch go first, because their addresses are read from the filterbank block. That leaves the
  // state, band_state and work for release_engine, which must not follow the null filterbank.
  Filterbank* bank = state->filterbank;
  platform::release_locked_pages(bank->setup);
  platform::release_locked_pages(bank->scratch);
  platform::release_locked_pages(bank);
  state->filterbank = nullptr;
  release_engine(state);
  EXPECT_EQ(platform::testing::live_locked_blocks(), 0);
}

}  // namespace
}  // namespace tamvox::engine
