// The reference delay and its tracker through the exported functions, as a
// host uses them: result codes, the untouched default path, and an echo that
// arrives later than the filters reach, removed with the delay set by hand
// and with the delay tracked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "control_stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace preproc_test {
namespace {

constexpr std::uint32_t kMargin = 64;  // where tracking puts the direct path

// Passes the size of the record along with its address. It uses EXPECT because a function that
// returns a value cannot contain ASSERT; after a failure the caller gets whatever the record then
// holds, zeros if nothing was written.
TamvoxPreProcStatistics Read(PreProcHandle* handle) {
  TamvoxPreProcStatistics s{};
  EXPECT_EQ(TamvoxPreProcGetStatistics(handle, &s, sizeof s), PreProcOk);
  return s;
}

TEST(ReferenceDelayControl, ResultCodes) {
  EXPECT_EQ(TamvoxPreProcSetReferenceDelay(nullptr, 0), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetDelayTracking(nullptr, 1), PreProcInvalidArgument);

  // A handle whose Initialize failed is not ready.
  Stream bad(9, 1);
  PreProcHandle* notReady = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&notReady, &bad.desc), PreProcCreationFailed);
  EXPECT_EQ(TamvoxPreProcSetReferenceDelay(notReady, 10), PreProcInvalidArgument);
  EXPECT_EQ(TamvoxPreProcSetDelayTracking(notReady, 1), PreProcInvalidArgument);
  // The failed handle was stored all the same and still has to be released.
  EXPECT_EQ(TamvoxPreProcRelease(notReady), PreProcOk);

  Handle h(1, 1);
  // The limit itself is accepted and one more is refused. The statistics are read after both calls
  // to show that the refusal kept the 8000 already set.
  EXPECT_EQ(TamvoxPreProcSetReferenceDelay(h.handle, TAMVOX_PREPROC_MAX_REFERENCE_DELAY),
            PreProcOk);
  EXPECT_EQ(Read(h.handle).reference_delay, 8000u);
  EXPECT_EQ(TamvoxPreProcSetReferenceDelay(h.handle, TAMVOX_PREPROC_MAX_REFERENCE_DELAY + 1),
            PreProcInvalidArgument);
  EXPECT_EQ(Read(h.handle).reference_delay, 8000u) << "a refused delay changes nothing";

  // Any non-zero value, here 7, switches tracking on and is reported as 1. The estimate is -1
  // until the tracker has found a delay.
  EXPECT_EQ(TamvoxPreProcSetDelayTracking(h.handle, 7), PreProcOk);
  TamvoxPreProcStatistics s = Read(h.handle);
  EXPECT_EQ(s.delay_tracking, 1u);
  EXPECT_EQ(s.reference_delay_estimate, -1);
  // A delay set by hand stops tracking.
  EXPECT_EQ(TamvoxPreProcSetReferenceDelay(h.handle, 100), PreProcOk);
  s = Read(h.handle);
  EXPECT_EQ(s.delay_tracking, 0u);
  EXPECT_EQ(s.reference_delay, 100u);
}

TEST(ReferenceDelayControl, DelayZeroAndTrackingOffLeaveTheOutputAlone) {
  const Signal input = EchoInput(2, 2, 300, 3);
  Handle fresh(2, 2);
  const Signal expected = fresh.Run(input, 0, 300);
  // Both settings are changed and put back before the first frame. The output must then equal that
  // of an untouched handle sample for sample, so a detour through tracking or a delay of 500
  // leaves no trace.
  Handle touched(2, 2);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(touched.handle, 1), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(touched.handle, 0), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetReferenceDelay(touched.handle, 500), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetReferenceDelay(touched.handle, 0), PreProcOk);
  EXPECT_EQ(touched.Run(input, 0, 300), expected);
}

// Far-end noise with a syllable-rate envelope and pauses, and its echo
// through a small room after `delay` samples: longer than the filters reach
// when the delay is long.
Signal LateEcho(std::size_t frames, std::uint32_t delay, unsigned seed) {
  const std::size_t n = frames * kFrame;
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> far(n);
  double low = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    low += 0.3 * (gauss(rng) - low);
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) *
                            (std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.0);
    far[i] = 6000.0 * low * envelope;
  }
  std::vector<double> room(480, 0.0);
  room[0] = 0.5;
  for (std::size_t k = 5; k < room.size(); k += 5) {
    room[k] = 0.1 * std::exp(-static_cast<double>(k) / 120.0) * (gauss(rng) > 0 ? 1 : -1);
  }
  Signal capture(n), reference(n);
  for (std::size_t i = 0; i < n; ++i) {
    double echo = 0.0;
    for (std::size_t k = 0; k < room.size() && i >= delay + k; ++k) {
      echo += room[k] * far[i - delay - k];
    }
    reference[i] = static_cast<std::int16_t>(std::lround(far[i]));
    capture[i] = static_cast<std::int16_t>(std::lround(echo + 20.0 * gauss(rng)));
  }
  return Interleave({capture}, {reference});
}

// Compares the energy of the capture channel with that of the output from fromFrame on; a
// hundredth of the energy left is 20 dB. The input must be a 1 + 1 stream, since 2 * i picks the
// capture sample of each pair.
double ReductionDb(const Signal& input, const Signal& output, std::size_t fromFrame) {
  double in = 0.0, out = 0.0;
  for (std::size_t i = fromFrame * kFrame; i < output.size(); ++i) {
    in += static_cast<double>(input[2 * i]) * input[2 * i];
    out += static_cast<double>(output[i]) * output[i];
  }
  return 10.0 * std::log10(in / out);
}

struct LateCase {
  const char* name;
  std::uint32_t delayMs;
};

class LateEchoTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateEchoTest, TrackedDelayRemovesTheEchoAsTheRightManualDelayDoes) {
  // 16 samples per millisecond at 16 kHz: 150 ms is 2400 samples and 400 ms is 6400.
  const std::uint32_t delay = GetParam().delayMs * 16;
  constexpr std::size_t kFrames = 800;       // 8 s
  constexpr std::size_t kMeasureFrom = 500;  // the last 3 s
  const Signal input = LateEcho(kFrames, delay, 41);

  // Each of the three runs has its own handle, so no filter state carries over. The first 5 s are
  // left out of the measurement to give the filters and the tracker time to settle.
  Handle none(1, 1);
  const double without = ReductionDb(input, none.Run(input, 0, kFrames), kMeasureFrom);

  Handle manual(1, 1);
  // For 2400 samples this sets 2336, so the direct path falls 64 samples into the filters, the
  // same place tracking aims for.
  ASSERT_EQ(TamvoxPreProcSetReferenceDelay(manual.handle, delay - kMargin), PreProcOk);
  const double byHand = ReductionDb(input, manual.Run(input, 0, kFrames), kMeasureFrom);

  Handle tracked(1, 1);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(tracked.handle, 1), PreProcOk);
  const double tracking = ReductionDb(input, tracked.Run(input, 0, kFrames), kMeasureFrom);
  const TamvoxPreProcStatistics s = Read(tracked.handle);

  RecordProperty("without_db", std::to_string(without));
  RecordProperty("manual_db", std::to_string(byHand));
  RecordProperty("tracked_db", std::to_string(tracking));
  // The estimate may be off by 32 samples, or 2 ms, but the delay in use must be exactly the
  // estimate less the margin.
  EXPECT_NEAR(s.reference_delay_estimate, static_cast<std::int32_t>(delay), 32);
  EXPECT_EQ(s.reference_delay, static_cast<std::uint32_t>(s.reference_delay_estimate) - kMargin);
  // The manual delay has to gain more than 10 dB over none, which proves that the echo needs a
  // delay; tracking may then fall at most 3 dB short of the manual result.
  EXPECT_GT(byHand, without + 10.0) << "the echo lies beyond the filters without a delay";
  EXPECT_GT(tracking, byHand - 3.0) << "without " << without << " dB, by hand " << byHand;
}

INSTANTIATE_TEST_SUITE_P(Delays, LateEchoTest,
                         ::testing::Values(LateCase{"ms150", 150}, LateCase{"ms400", 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// An echo whose direct path lies in the first half of the filters' reach
// (68 ms): tracking estimates it and leaves the delay alone, so the output is
// the untracked one bit for bit.
TEST(ReferenceDelayControl, DirectPathWithinReachIsNotMoved) {
  for (const std::uint32_t delayMs : {2u, 12u, 30u}) {
    constexpr std::size_t kFrames = 500;
    const Signal input = LateEcho(kFrames, delayMs * 16, 43);
    Handle off(1, 1);
    const Signal untracked = off.Run(input, 0, kFrames);
    Handle on(1, 1);
    ASSERT_EQ(TamvoxPreProcSetDelayTracking(on.handle, 1), PreProcOk);
    EXPECT_EQ(on.Run(input, 0, kFrames), untracked) << delayMs << " ms";
    const TamvoxPreProcStatistics s = Read(on.handle);
    EXPECT_EQ(s.reference_delay, 0u) << delayMs << " ms";
    EXPECT_NEAR(s.reference_delay_estimate, static_cast<std::int32_t>(delayMs * 16), 32)
        << delayMs << " ms";
  }
}

// Beyond half the reach the filters lack the room's tail: tracking moves the
// direct path to the margin and carries the learnt taps along, so the move
// costs nothing against staying.
TEST(ReferenceDelayControl, MoveWithinReachCarriesTheFilters) {
  constexpr std::uint32_t kDelay = 50 * 16;
  constexpr std::size_t kFrames = 800;
  const Signal input = LateEcho(kFrames, kDelay, 47);
  Handle off(1, 1);
  const double untracked = ReductionDb(input, off.Run(input, 0, kFrames), 100);
  Handle on(1, 1);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(on.handle, 1), PreProcOk);
  const double tracked = ReductionDb(input, on.Run(input, 0, kFrames), 100);
  const TamvoxPreProcStatistics s = Read(on.handle);
  RecordProperty("untracked_db", std::to_string(untracked));
  RecordProperty("tracked_db", std::to_string(tracked));
  EXPECT_EQ(s.reference_delay, static_cast<std::uint32_t>(s.reference_delay_estimate) - kMargin);
  EXPECT_GT(tracked, untracked - 1.0);
}

// Two reference channels, the far end on the second alone (the first
// loudspeaker silent): the tracker estimates from their sum and the echo,
// 150 ms late, is removed.
TEST(ReferenceDelayControl, TwoReferenceChannelsAreTrackedTogether) {
  constexpr std::uint32_t kDelay = 2400;
  constexpr std::size_t kFrames = 800;
  const Signal mono = LateEcho(kFrames, kDelay, 53);
  Signal capture(kFrames * kFrame), left(kFrames * kFrame), right(kFrames * kFrame);
  for (std::size_t i = 0; i < capture.size(); ++i) {
    capture[i] = mono[2 * i];
    left[i] = 0;
    right[i] = mono[2 * i + 1];
  }
  const Signal input = Interleave({capture}, {left, right});
  // The capture alone against the output, over the last 3 s.
  const Signal pair = Interleave({capture}, {right});
  Handle none(1, 2);
  const double without = ReductionDb(pair, none.Run(input, 0, kFrames), 500);
  Handle tracked(1, 2);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(tracked.handle, 1), PreProcOk);
  const double tracking = ReductionDb(pair, tracked.Run(input, 0, kFrames), 500);
  const TamvoxPreProcStatistics s = Read(tracked.handle);
  EXPECT_NEAR(s.reference_delay_estimate, static_cast<std::int32_t>(kDelay), 32);
  EXPECT_GT(tracking, without + 10.0) << "without " << without << " dB";
}

TEST(ReferenceDelayControl, ResetWhileTrackingEqualsAFreshTrackedHandle) {
  constexpr std::size_t kFrames = 400;
  const Signal input = LateEcho(kFrames, 2400, 51);
  Handle used(1, 1);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(used.handle, 1), PreProcOk);
  used.Run(input, 0, kFrames);
  // The tracker must have moved the delay by now, or the reset would have nothing to undo and the
  // comparison would show nothing.
  ASSERT_NE(Read(used.handle).reference_delay, 0u);
  ASSERT_EQ(TamvoxPreProcReset(used.handle), PreProcOk);
  EXPECT_EQ(Read(used.handle).reference_delay, 0u);

  Handle fresh(1, 1);
  ASSERT_EQ(TamvoxPreProcSetDelayTracking(fresh.handle, 1), PreProcOk);
  // Tracking is not switched on again for the used handle, so the equal output also shows that
  // Reset keeps tracking on while clearing what was learned.
  EXPECT_EQ(used.Run(input, 0, kFrames), fresh.Run(input, 0, kFrames));
}

}  // namespace
}  // namespace preproc_test
