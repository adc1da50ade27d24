// The filters' state shifted with a jump of the reference: a converged
// engine whose reference suddenly comes 64 samples (8 hops) later or earlier
// keeps cancelling when its state is shifted by the same amount, and starts
// again when it is not. Both engine paths give the same output after a shift.
#include "engine/coefficient_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/kernel_mode.h"
#include "engine_runner.h"

namespace tamvox::engine {
namespace {

using testing::EngineRunner;

constexpr std::size_t kRate = 16000;
constexpr int kJump = 64;
constexpr std::size_t kMoveAt = 8 * kRate;  // a frame boundary
// Judged over 0.25 s after the jump (the taps), and over its first 20 ms
// (the delay lines: the filterbank's own transient leaves about 7 dB there).
constexpr std::size_t kAfter = kRate / 4;
constexpr std::size_t kJustAfter = 2 * kFrameSamples;

struct JumpRun {
  std::vector<float> capture;
  std::vector<float> output;
};

// 8 s converging, then the reference the engine sees jumps by `hops` hops
// (positive: held back more); `shift` says whether the state follows.
JumpRun jump_run(int hops, bool shift, KernelMode mode) {
  set_kernel_mode(mode);
  const std::size_t samples = kMoveAt + kRate;
  const std::vector<float> source = testing::speech_like(samples + 2 * kJump, 0.1f, 77);
  // The echo's direct path 12 ms in: it stays inside the filters either way.
  const std::vector<float> path = testing::echo_path(192, 300, 60.0f, 0.15f, 78);
  std::vector<float> reference(source.begin() + kJump, source.begin() + kJump + samples);
  const std::vector<float> capture = testing::convolve(reference, path);
  const int moved = hops * 8;
  for (std::size_t n = kMoveAt; n < samples; ++n) reference[n] = source[kJump + n - moved];
  EngineRunner engine;
  JumpRun run{capture, std::vector<float>(samples)};
  for (std::size_t k = 0; k + kFrameSamples <= samples; k += kFrameSamples) {
    if (k == kMoveAt && shift) shift_filter_state(engine.state(), hops);
    engine.frame(reference.data() + k, capture.data() + k, run.output.data() + k);
  }
  set_kernel_mode(KernelMode::optimised);
  return run;
}

double reduction_after_jump_db(const JumpRun& run, std::size_t span = kAfter) {
  return 10.0 * std::log10(testing::power(run.capture, kMoveAt, kMoveAt + span) /
                           testing::power(run.output, kMoveAt, kMoveAt + span));
}

class CoefficientShift : public ::testing::TestWithParam<int> {};

TEST_P(CoefficientShift, CarriesTheEchoEstimateAcrossAJump) {
  const int hops = GetParam();
  const JumpRun run = jump_run(hops, true, KernelMode::plain);
  const double shifted = reduction_after_jump_db(run);
  const double unshifted = reduction_after_jump_db(jump_run(hops, false, KernelMode::plain));
  std::printf("hops %d: %.1f dB shifted, %.1f dB not\n", hops, shifted, unshifted);
  EXPECT_GT(reduction_after_jump_db(run, kJustAfter), 3.0) << "hops " << hops;
  EXPECT_GT(shifted, 15.0) << "hops " << hops;
  EXPECT_GT(shifted, unshifted + 10.0) << "hops " << hops;
}

TEST_P(CoefficientShift, BothPathsAgreeAfterAShift) {
  const int hops = GetParam();
  const JumpRun plain = jump_run(hops, true, KernelMode::plain);
  const JumpRun optimised = jump_run(hops, true, KernelMode::optimised);
  ASSERT_EQ(plain.output.size(), optimised.output.size());
  for (std::size_t n = 0; n < plain.output.size(); ++n) {
    ASSERT_EQ(plain.output[n], optimised.output[n]) << "sample " << n << ", hops " << hops;
  }
}

INSTANTIATE_TEST_SUITE_P(Jumps, CoefficientShift, ::testing::Values(8, -8));

}  // namespace
}  // namespace tamvox::engine
