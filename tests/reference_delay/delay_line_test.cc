/*
 * Feeds numbered samples through a delay line in place and checks that each comes back the set
 * number of sample frames later. The parameterised test holds one delay for a whole run, over
 * several channel counts and call sizes; the other changes the delay in mid-stream, without a
 * reset.
 */
#include "reference_delay/delay_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tamvox {
namespace {

struct DelayCase {
  const char* name;
  std::uint32_t channels;
  std::uint32_t delay;
  std::uint32_t framesPerCall;
};

class DelayLineTest : public ::testing::TestWithParam<DelayCase> {};

// Sample frame t of channel c carries t * 8 + c + 1, so any misplaced sample
// shows; before the stream began the line gives silence.
TEST_P(DelayLineTest, GivesTheInputShiftedByTheDelay) {
  const DelayCase& c = GetParam();
  // The size is in bytes, hence the halving for 16-bit elements. The 77s stand for stale memory:
  // the silence expected at the start can't come from a buffer that happened to be zero.
  std::vector<std::int16_t> memory(reference_delay_line_bytes(c.channels) / 2, 77);
  ReferenceDelayLine line;
  reset_reference_delay_line(line, memory.data(), c.channels);
  line.delay = c.delay;
  const std::uint32_t total = 3 * kMaxReferenceDelay + 7;
  std::vector<std::int16_t> frame(c.framesPerCall * c.channels);
  std::uint32_t t = 0;
  while (t < total) {
    for (std::uint32_t i = 0; i < c.framesPerCall; ++i) {
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        // Steps of 8 keep up to eight channels apart: channel 7 of frame 0 carries 8, channel 0 of
        // frame 1 carries 9. The modulo keeps values within 16 bits, repeating after 3750 frames.
        frame[i * c.channels + ch] = static_cast<std::int16_t>(((t + i) * 8 + ch + 1) % 30000);
      }
    }
    delay_reference_frames(line, frame.data(), c.framesPerCall);
    for (std::uint32_t i = 0; i < c.framesPerCall; ++i, ++t) {
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        // The comparison comes first because t - c.delay is unsigned and would wrap. With delay
        // 69, frame 69 of channel 1 expects 2.
        const std::int16_t expected =
            t < c.delay ? 0 : static_cast<std::int16_t>(((t - c.delay) * 8 + ch + 1) % 30000);
        ASSERT_EQ(frame[i * c.channels + ch], expected)
            << "sample frame " << t << " channel " << ch;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayLineTest,
    ::testing::Values(DelayCase{"none", 1, 0, 160}, DelayCase{"one_sample", 1, 1, 160},
                      DelayCase{"within_a_frame", 2, 69, 160},
                      DelayCase{"several_frames", 1, 2400, 160},
                      // The longest delay copied in runs, and the shortest
                      // copied sample by sample (the frame would overwrite
                      // frames it still reads).
                      DelayCase{"longest_in_runs", 2, kMaxReferenceDelay + 1 - 160, 160},
                      DelayCase{"shortest_sample_by_sample", 2, kMaxReferenceDelay + 2 - 160, 160},
                      DelayCase{"longest", 8, kMaxReferenceDelay, 160},
                      DelayCase{"longest_single_samples", 1, kMaxReferenceDelay, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelayLine, ChangingTheDelayReadsFromTheNewPlaceAtOnce) {
  std::vector<std::int16_t> memory(reference_delay_line_bytes(1) / 2);
  ReferenceDelayLine line;
  reset_reference_delay_line(line, memory.data(), 1);
  line.delay = 100;
  std::int16_t sample = 0;
  for (std::int16_t t = 0; t < 1000; ++t) {
    sample = t;
    delay_reference_frames(line, &sample, 1);
  }
  // The last input was 999, so 899 is due.
  EXPECT_EQ(sample, 999 - 100);
  line.delay = 10;
  sample = 1000;
  // Expects 990, a sample stored while the delay was still 100.
  delay_reference_frames(line, &sample, 1);
  EXPECT_EQ(sample, 1000 - 10);
}

}  // namespace
}  // namespace tamvox
