// Frame driver: sample accounting, step averaging, the subband-1 histories
// and meters, switched-off bands, and the recovery from non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine_runner.h"

namespace tamvox::engine {
namespace {

using testing::EngineRunner;

test::ParameterWords words_with(int index, std::int16_t value,
                                test::ParameterWords words = test::default_parameter_words()) {
  words[static_cast<std::size_t>(index)] = value;
  return words;
}

// b_len words and the block length a reset makes of them.
struct BlockLength {
  std::int16_t word;
  int length;
};
const BlockLength kBlockLengths[] = {{1, 1}, {3, 2}, {4, 4}, {6, 5}};

TEST(FrameDriver, ConsumesAndWrites160SamplesWhateverTheBlockLength) {
  const std::vector<float> reference = testing::white_noise(3 * kFrameSamples, 0.1f, 5);
  const std::vector<float> capture = testing::white_noise(3 * kFrameSamples, 0.1f, 6);
  for (const BlockLength& b : kBlockLengths) {
    EngineRunner engine(words_with(test::kWordBLen, b.word));
    ASSERT_EQ(engine.state()->b_len, b.length);
    constexpr float kGuard = 12345.0f;
    std::vector<float> output(kFrameSamples + 8, kGuard);
    for (int frame = 0; frame < 3; ++frame) {
      const float* ref = reference.data() + frame * kFrameSamples;
      const float* cap = capture.data() + frame * kFrameSamples;
      engine.frame(ref, cap, output.data());
      EXPECT_EQ(engine.state()->reference_cursor, ref + kFrameSamples) << "L " << b.length;
      EXPECT_EQ(engine.state()->capture_cursor, cap + kFrameSamples) << "L " << b.length;
      EXPECT_EQ(engine.state()->output_cursor, output.data() + kFrameSamples) << "L " << b.length;
      for (int k = kFrameSamples; k < kFrameSamples + 8; ++k) ASSERT_EQ(output[k], kGuard);
    }
    double energy = 0.0;
    for (int k = 0; k < kFrameSamples; ++k) energy += double{output[k]} * output[k];
    EXPECT_GT(energy, 0.0) << "L " << b.length;
  }
}

// mean_step is the block's sum of steps divided by L squared. Two settings
// with a known, constant step: the detector's independent-band rule on
// silence (step st_step_min), and a loud reference with a silent capture
// (step 1, the residual never rising above the reference).
TEST(FrameDriver, MeanStepAveragesTheBlock) {
  const float st_step_min = 11469.0f / 32768.0f;
  const std::vector<float> silence(2 * kFrameSamples, 0.0f);
  const std::vector<float> noise = testing::white_noise(2 * kFrameSamples, 0.3f, 8);
  for (const BlockLength& b : kBlockLengths) {
    test::ParameterWords detector = words_with(test::kWordBLen, b.word);
    detector[test::kWordSwFlag] = static_cast<std::int16_t>(
        kFlagPerBandThresholds | kFlagDoubleTalkDetector | kFlagBandRatioMean);
    EngineRunner quiet(detector);
    quiet.run(silence, silence);
    EngineRunner loud(words_with(test::kWordBLen, b.word));
    loud.run(noise, silence);
    // With aec_1_5 set the unusable word 3 falls back to L = 1, not 2.
    const int quiet_length = quiet.state()->b_len;
    EXPECT_EQ(quiet_length, b.word == 3 ? 1 : b.length);
    ASSERT_EQ(loud.state()->b_len, b.length);
    for (int i = 0; i < kBandCount; ++i) {
      EXPECT_FLOAT_EQ(quiet.work()->mean_step[i], st_step_min / static_cast<float>(quiet_length))
          << "L " << quiet_length << " band " << i;
      EXPECT_FLOAT_EQ(loud.work()->mean_step[i], 1.0f / static_cast<float>(b.length))
          << "L " << b.length << " band " << i;
    }
  }
}

TEST(FrameDriver, HistoryPositionCyclesEvery64SubBlocks) {
  EngineRunner engine;
  const std::vector<float> reference = testing::white_noise(kFrameSamples, 0.1f, 9);
  std::vector<float> output(kFrameSamples);
  EXPECT_EQ(engine.bands()->hist_pos, 0);
  for (int frame = 1; frame <= 40; ++frame) {
    engine.frame(reference.data(), reference.data(), output.data());
    EXPECT_EQ(engine.bands()->hist_pos, (20 * frame) % 64) << "frame " << frame;
  }
}

// With aec_1_2 the driver feeds far_meter from twice |Re Z1| of the raw
// reference vector; with shift 0 it equals that of the frame's last
// sub-block. Without aec_1_2 it follows the subband-1 reference level
// instead, which with the meter's shifts at 0 is |Re Z1| + |Im Z1|.
TEST(FrameDriver, FarMeterFromTwiceTheRealPartOfSubband1) {
  const std::vector<float> reference = testing::white_noise(4 * kFrameSamples, 0.2f, 10);
  test::ParameterWords words = test::default_parameter_words();
  words[test::kWordNrFarNearShlRi] = 0;
  words[test::kWordNrFarNearShlFa] = 0;
  words[test::kWordSbMeasShlRi] = 0;
  words[test::kWordSbMeasShlFa] = 0;

  // Re Z1 of the last sub-block, from a bare analysis of the same signal.
  EngineRunner analysis;
  FilterbankScratch* scratch = analysis.state()->filterbank->scratch;
  for (std::size_t k = 0; k < reference.size(); k += kSubBlockSamples) {
    scratch->ring = analysis.bands()->ref_ring;
    scratch->ring_pos = analysis.bands()->ref_ring_pos;
    analyse_sub_block(analysis.state()->filterbank, reference.data() + k);
    analysis.bands()->ref_ring_pos = scratch->ring_pos;
  }
  const float re_z1 = scratch->subband[1];
  const float im_z1 = scratch->subband[2];
  ASSERT_GT(std::fabs(re_z1), 1e-4f);
  ASSERT_GT(std::fabs(std::fabs(re_z1) - std::fabs(im_z1)), 1e-4f);

  words[test::kWordSwFlag] =
      static_cast<std::int16_t>(kFlagPerBandThresholds | kFlagFarMeterFromSubband1);
  EngineRunner fed(words);
  fed.run(reference, reference);
  EXPECT_FLOAT_EQ(fed.bands()->far_meter, 2.0f * std::fabs(re_z1));

  words[test::kWordSwFlag] = kFlagPerBandThresholds;
  EngineRunner followed(words);
  followed.run(reference, reference);
  EXPECT_FLOAT_EQ(followed.bands()->far_meter, std::fabs(re_z1) + std::fabs(im_z1));
}

TEST(FrameDriver, EchoLogIsZeroWithoutAnEchoEstimate) {
  EngineRunner engine;
  const std::vector<float> silence(kFrameSamples, 0.0f);
  const std::vector<float> capture = testing::white_noise(kFrameSamples, 0.1f, 11);
  std::vector<float> output(kFrameSamples);
  engine.frame(silence.data(), capture.data(), output.data());
  EXPECT_EQ(engine.bands()->echo_meter, 0.0f);
  EXPECT_EQ(engine.work()->echo_log, 0.0f);
}

// Switched-off bands: with none left the output is silent; without a complex
// band the subband-1 histories and meter take zeros.
TEST(FrameDriver, SwitchedOffBands) {
  const std::vector<float> reference = testing::white_noise(10 * kFrameSamples, 0.1f, 12);
  const std::vector<float> capture = testing::white_noise(10 * kFrameSamples, 0.1f, 13);
  struct Case {
    const char* name;
    std::int16_t lengths[kBandCount];
  } cases[] = {
      {"all off", {-2, -2, -2, -2, -2, -2}},
      {"real band only", {150, -2, -2, -2, -2, -2}},
      {"three bands", {150, 136, 136, -2, -2, -2}},
      {"band 1 of length 0", {150, 0, 136, 136, 136, 136}},
  };
  for (const Case& c : cases) {
    test::ParameterWords words = test::default_parameter_words();
    for (int i = 0; i < kBandCount; ++i) words[test::kWordNrCoeffs + i] = c.lengths[i];
    EngineRunner engine(words);
    const std::vector<float> output = engine.run(reference, capture);
    const int bands = engine.state()->active_bands[0] + engine.state()->active_bands[1];
    double energy = 0.0;
    for (const float v : output) {
      ASSERT_TRUE(std::isfinite(v)) << c.name;
      energy += double{v} * v;
    }
    if (bands == 0) {
      EXPECT_EQ(energy, 0.0) << c.name;
    } else {
      EXPECT_GT(energy, 0.0) << c.name;
    }
    if (engine.state()->active_bands[1] == 0) {
      for (int k = 0; k < kHistorySize; ++k) {
        EXPECT_EQ(engine.bands()->capture_hist[k], 0.0f) << c.name;
        EXPECT_EQ(engine.bands()->echo_hist[k], 0.0f) << c.name;
      }
      EXPECT_EQ(engine.bands()->echo_meter, 0.0f) << c.name;
    }
  }
}

// Non-finite input resets the engine at the end of the frame and zeroes the
// frame's non-finite output. From the first finite frame on, output and
// statistics are then exactly those of a freshly reset engine. With every
// length 0 the output never shows the fault; only the meters and the
// statistics hold it, and the reset must clear them as well.
TEST(FrameDriver, RecoversFromNonFiniteInput) {
  constexpr int kBefore = 30;
  constexpr int kAfter = 20;
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  struct Stretch {
    const char* name;
    int frames;
    int first_sample, last_sample;  // within each bad frame
  } stretches[] = {{"one sample at the frame end", 1, 159, 159},
                   {"one sample mid-frame", 1, 77, 77},
                   {"one whole frame", 1, 0, 159},
                   {"ten whole frames", 10, 0, 159}};
  test::ParameterWords no_taps = test::default_parameter_words();
  for (int i = 0; i < kBandCount; ++i) no_taps[test::kWordNrCoeffs + i] = 0;
  const std::pair<const char*, test::ParameterWords> settings[] = {
      {"default", test::default_parameter_words()}, {"all lengths 0", no_taps}};

  for (const auto& [setting, words] : settings) {
    for (const bool in_reference : {false, true}) {
      for (const float bad : values) {
        for (const Stretch& s : stretches) {
          const int frames = kBefore + s.frames + kAfter;
          const std::size_t length = static_cast<std::size_t>(frames) * kFrameSamples;
          std::vector<float> reference = testing::white_noise(length, 0.1f, 21);
          std::vector<float> capture =
              testing::convolve(reference, testing::echo_path(16, 200, 50.0f, 0.15f, 22));
          std::vector<float>& target = in_reference ? reference : capture;
          for (int f = kBefore; f < kBefore + s.frames; ++f) {
            for (int k = s.first_sample; k <= s.last_sample; ++k) {
              target[static_cast<std::size_t>(f * kFrameSamples + k)] = bad;
            }
          }
          const std::string what = std::string(setting) + ", " +
                                   (in_reference ? "reference" : "capture") + ", " +
                                   std::to_string(bad) + ", " + s.name;

          EngineRunner engine(words);
          const std::vector<float> output = engine.run(reference, capture);
          for (std::size_t k = 0; k < output.size(); ++k) {
            ASSERT_TRUE(std::isfinite(output[k])) << what << " sample " << k;
          }

          const std::size_t resume = static_cast<std::size_t>(kBefore + s.frames) * kFrameSamples;
          EngineRunner fresh(words);
          const std::vector<float> expected =
              fresh.run(std::vector<float>(reference.begin() + resume, reference.end()),
                        std::vector<float>(capture.begin() + resume, capture.end()));
          for (std::size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(output[resume + k], expected[k]) << what << " sample " << k;
          }
          EXPECT_EQ(engine.bands()->far_near_ld, fresh.bands()->far_near_ld) << what;
          EXPECT_EQ(engine.bands()->band_ratio_mean, fresh.bands()->band_ratio_mean) << what;
          EXPECT_EQ(engine.bands()->far_meter, fresh.bands()->far_meter) << what;
          for (int i = 0; i < kBandCount; ++i) {
            EXPECT_EQ(engine.bands()->far_level[i], fresh.bands()->far_level[i]) << what;
            EXPECT_EQ(engine.bands()->line_energy[i], fresh.bands()->line_energy[i]) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamvox::engine
