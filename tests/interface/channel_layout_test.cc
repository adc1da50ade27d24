// Every layout of 1 to 8 capture and 1 to 8 reference channels through the
// exported functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <vector>

#include "preproc_stream.h"
#include "tamvox/preproc.h"

namespace preproc_test {
namespace {

constexpr int kFrames = 30;

Signal Echo(const Signal& reference, unsigned seed) {
  Signal near = Noise(reference.size(), seed, 300);
  for (std::size_t n = 8; n < near.size(); ++n) near[n] += reference[n - 8] / 2;
  return near;
}

bool PowerOfTwo(int n) {
  return (n & (n - 1)) == 0;
}

class Layout : public ::testing::TestWithParam<std::tuple<int, int>> {};

// C equal capture channels and R equal reference channels are the mono
// stream: the means of equal floats are exact when the count is a power of
// two, and within float rounding (at most one output step) otherwise.
TEST_P(Layout, EqualChannelsGiveTheMonoStream) {
  const auto [captureChannels, referenceChannels] = GetParam();
  const Signal reference = Noise(kFrames * kFrame, 40, 9000);
  const Signal capture = Echo(reference, 41);
  const Signal mono = RunStream(1, 1, Interleave({capture}, {reference}));

  const std::vector<Signal> captures(captureChannels, capture);
  const std::vector<Signal> references(referenceChannels, reference);
  const Signal output =
      RunStream(captureChannels, referenceChannels, Interleave(captures, references));
  ASSERT_EQ(output.size(), mono.size());
  if (PowerOfTwo(captureChannels) && PowerOfTwo(referenceChannels)) {
    EXPECT_EQ(output, mono);
  } else {
    int worst = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
      worst = std::max(worst, std::abs(output[i] - mono[i]));
    }
    EXPECT_LE(worst, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(CaptureByReference, Layout,
                         ::testing::Combine(::testing::Range(1, 9), ::testing::Range(1, 9)),
                         [](const ::testing::TestParamInfo<Layout::ParamType>& info) {
                           return std::to_string(std::get<0>(info.param)) + "x" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(MixDown, TwoIdenticalCaptureChannelsEqualOne) {
  const Signal r1 = Noise(kFrames * kFrame, 50, 9000);
  const Signal r2 = Noise(kFrames * kFrame, 51, 4000);
  Signal capture = Echo(r1, 52);
  for (std::size_t n = 3; n < capture.size(); ++n) capture[n] -= r2[n - 3] / 3;
  EXPECT_EQ(RunStream(2, 2, Interleave({capture, capture}, {r1, r2})),
            RunStream(1, 2, Interleave({capture}, {r1, r2})));
}

TEST(MixDown, OutputIsTheMeanOfTheCleanedChannels) {
  // One silent capture channel next to a loud one halves the output.
  const Signal reference(kFrames * kFrame, 0);
  const Signal loud = Noise(kFrames * kFrame, 60, 10000);
  const Signal silent(kFrames * kFrame, 0);
  const Signal both = RunStream(2, 1, Interleave({loud, silent}, {reference}));
  const Signal alone = RunStream(1, 1, Interleave({loud}, {reference}));
  ASSERT_EQ(both.size(), alone.size());
  double energyBoth = 0, energyAlone = 0;
  for (std::size_t i = 0; i < both.size(); ++i) {
    energyBoth += double(both[i]) * both[i];
    energyAlone += double(alone[i]) * alone[i];
  }
  ASSERT_GT(energyAlone, 0.0);
  EXPECT_NEAR(energyBoth / energyAlone, 0.25, 0.01);
}

}  // namespace
}  // namespace preproc_test
