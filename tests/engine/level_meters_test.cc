// Subband level meters and the shared shift smoother and log level.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/default_parameters.h"
#include "engine/engine.h"
#include "engine/engine_math.h"
#include "engine/engine_state.h"
#include "engine/rounded_math_reference.h"

namespace tamvox::engine {
namespace {

using Vector = std::array<float, kSubbandVectorSize>;

// The log levels checked here lie below 64, where a float's step is at most
// 2^-18: a single-precision log2 and the sum with 32 stay within two steps.
constexpr double kLogTolerance = 0x1p-17;

class LevelMetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = create_engine();
    ASSERT_NE(state_, nullptr);
    apply_engine_parameters(state_, test::default_parameter_words().data());
    reset_engine(state_);
  }
  void TearDown() override { release_engine(state_); }

  // Places one residual vector at sub-block j and moves the cursor past it,
  // as the residual step leaves it.
  void put_residual(const Vector& v, int j) {
    const int l = state_->b_len;
    float* e = state_->work->error_blk;
    e[j] = v[0];
    for (int band = 1; band <= 5; ++band) {
      e[l + 2 * ((band - 1) * l + j)] = v[2 * band - 1];
      e[l + 2 * ((band - 1) * l + j) + 1] = v[2 * band];
    }
    state_->work->error_cur.group[0] = e + j + 1;
    state_->work->error_cur.group[1] = e + l + 2 * (j + 1);
    state_->work->error_cur.group[2] = e + l + 10 * l + j + 1;
  }

  AecBandState& bands() { return *state_->band_state; }
  AecWorkArea& work() { return *state_->work; }

  AecEngineState* state_ = nullptr;
};

TEST_F(LevelMetersTest, UnitMagnitudeRisesBy1Over32) {
  // Real band 1.0; complex bands |re| + |im| = 1.0.
  Vector v = {1.0f, 0.6f, -0.4f, -0.5f, 0.5f, 0.25f, 0.75f, -1.0f, 0.0f, 0.125f, -0.875f};
  meter_reference_levels(state_, v.data());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bands().far_level[i], 1.0f / 32.0f) << i;
    EXPECT_EQ(work().far_log[i], 27.0f) << i;
  }
  for (int j = 0; j < state_->b_len; ++j) {
    put_residual(v, j);
    meter_residual_levels(state_);
  }
  // After the default L = 4 sub-blocks of 1.0: 1 - (31/32)^4 = 125055 / 2^20,
  // exact in single precision; its log level is log2 of that plus 32.
  ASSERT_EQ(state_->b_len, 4);
  const double level = 125055.0 / 1048576.0;
  const double log_level_exact = 28.932203215530237;  // log2(125055) - 20 + 32
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bands().error_level[i], static_cast<float>(level)) << i;
    EXPECT_NEAR(work().error_log[i], log_level_exact, kLogTolerance) << i;
  }
}

TEST_F(LevelMetersTest, ComplexMagnitudeIsTheSumOfAbsoluteParts) {
  state_->sb_meas_shl_ri = 0;  // the level takes the magnitude at once
  Vector v{};
  v[1] = 0.3f;
  v[2] = -0.4f;
  meter_reference_levels(state_, v.data());
  EXPECT_EQ(bands().far_level[1], 0.3f + 0.4f);  // 0.7, not the modulus 0.5
  put_residual(v, 0);
  meter_residual_levels(state_);
  EXPECT_EQ(bands().error_level[1], 0.3f + 0.4f);
}

TEST_F(LevelMetersTest, ZeroInputKeepsLevelAndLogAtZero) {
  const Vector zero{};
  for (int s = 0; s < 50; ++s) {
    meter_reference_levels(state_, zero.data());
    put_residual(zero, s % state_->b_len);
    meter_residual_levels(state_);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bands().far_level[i], 0.0f);
    EXPECT_EQ(work().far_log[i], 0.0f);
    EXPECT_EQ(bands().error_level[i], 0.0f);
    EXPECT_EQ(work().error_log[i], 0.0f);
  }
}

TEST_F(LevelMetersTest, FallUsesTheDecayShift) {
  state_->sb_meas_shl_ri = 0;
  Vector v{};
  v[0] = 1.0f;
  meter_reference_levels(state_, v.data());
  EXPECT_EQ(bands().far_level[0], 1.0f);
  v[0] = 0.0f;
  meter_reference_levels(state_, v.data());
  EXPECT_EQ(bands().far_level[0], 1.0f - 1.0f / 256.0f);  // default decay -8
}

TEST_F(LevelMetersTest, ShiftCounts) {
  struct Case {
    std::int16_t shift;
    float level;  // from 0 after one sub-block of magnitude 1.0
    float log;    // its log level: the power of two plus 32
  };
  const Case cases[] = {{0, 1.0f, 32.0f},
                        {-1, 0.5f, 31.0f},
                        {-5, 1.0f / 32.0f, 27.0f},
                        {1, std::ldexp(1.0f, -63), -31.0f},  // 2^(64 - 1): all but frozen
                        {15, std::ldexp(1.0f, -49), -17.0f},
                        {-63, std::ldexp(1.0f, -63), -31.0f},
                        {-64, 1.0f, 32.0f},                     // wraps to a shift of 0
                        {-100, std::ldexp(1.0f, -36), -4.0f}};  // wraps to 36
  for (const Case& c : cases) {
    reset_engine(state_);
    state_->sb_meas_shl_ri = c.shift;
    Vector v{};
    v[0] = 1.0f;
    meter_reference_levels(state_, v.data());
    EXPECT_EQ(bands().far_level[0], c.level) << c.shift;
    EXPECT_EQ(work().far_log[0], c.log) << c.shift;
  }
}

TEST_F(LevelMetersTest, SwitchedOffBandsAreNotMetered) {
  test::ParameterWords words = test::default_parameter_words();
  words[test::kWordNrCoeffs + 4] = -2;
  words[test::kWordNrCoeffs + 5] = -2;
  apply_engine_parameters(state_, words.data());
  reset_engine(state_);
  Vector v;
  v.fill(1.0f);
  meter_reference_levels(state_, v.data());
  for (int i = 0; i < 4; ++i) EXPECT_GT(bands().far_level[i], 0.0f) << i;
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(bands().far_level[i], 0.0f) << i;
    EXPECT_EQ(work().far_log[i], 0.0f) << i;
  }
}

TEST(EngineMathTest, LogLevel) {
  EXPECT_EQ(log_level(1.0f), 32.0f);
  EXPECT_EQ(log_level(0.25f), 30.0f);
  EXPECT_EQ(log_level(std::ldexp(1.0f, -32)), 0.0f);
  EXPECT_EQ(log_level(0.0f), 0.0f);
  EXPECT_EQ(log_level(-1.0f), 0.0f);
  // The correctly rounded binary32 log2, not a double one rounded again.
  for (float x : {0.7f, 1.0f / 3.0f, 1e-7f, 12345.678f}) {
    EXPECT_EQ(log_level(x), *testing::reference_log2(x) + 32.0f) << x;
  }
}

TEST(EngineMathTest, ShiftDivisorWrapsModulo64) {
  EXPECT_EQ(shift_divisor(0), 1.0f);
  EXPECT_EQ(shift_divisor(-8), 256.0f);
  EXPECT_EQ(shift_divisor(-63), std::ldexp(1.0f, 63));
  EXPECT_EQ(shift_divisor(-64), 1.0f);
  EXPECT_EQ(shift_divisor(1), std::ldexp(1.0f, 63));
  EXPECT_EQ(shift_divisor(64), 1.0f);
  EXPECT_EQ(shift_divisor(-100), std::ldexp(1.0f, 36));
  EXPECT_EQ(shift_divisor(-32768), 1.0f);
  EXPECT_EQ(shift_divisor(32767), std::ldexp(1.0f, 1));
}

TEST(EngineMathTest, ShiftSmoothChoosesTheShiftBySign) {
  EXPECT_EQ(shift_smooth(0.0f, 1.0f, -1, -3), 0.5f);
  EXPECT_EQ(shift_smooth(1.0f, 0.0f, -1, -3), 0.875f);
  EXPECT_EQ(shift_smooth(0.5f, 0.5f, 0, -3), 0.5f);  // equal counts as rising
  EXPECT_EQ(shift_smooth(0.25f, 0.75f, 0, -3), 0.75f);
}

}  // namespace
}  // namespace tamvox::engine
