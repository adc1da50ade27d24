// Statistics and latency through the control interface: the record after
// creation, after frames and after Reset, older record sizes, the
// echo-reduction estimate against cases whose answer is known outside the
// code, and the recoveries count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "control_stream.h"
#include "interface/preproc_handle.h"

namespace preproc_test {
namespace {

constexpr std::uint32_t kBlockBytes = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;

TamvoxPreProcStatistics Read(PreProcHandle* handle) {
  TamvoxPreProcStatistics s;
  std::memset(&s, 0xA5, sizeof s);
  EXPECT_EQ(TamvoxPreProcGetStatistics(handle, &s, sizeof s), PreProcOk);
  return s;
}

void ExpectStartRecord(const TamvoxPreProcStatistics& s) {
  EXPECT_EQ(s.size, 72u);
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.frames, 0u);
  EXPECT_EQ(s.far_near_ld, 0.0f);
  EXPECT_EQ(s.band_ratio_mean, 0.0f);
  EXPECT_TRUE(std::isnan(s.echo_reduction_db));
  EXPECT_EQ(s.recoveries, 0u);
  EXPECT_EQ(s.suppression_level, 0u);
  EXPECT_EQ(s.reference_delay, 0u);
  EXPECT_EQ(s.reference_delay_estimate, -1);
  EXPECT_EQ(s.delay_tracking, 0u);
  EXPECT_EQ(s.reference_mode, TAMVOX_PREPROC_REFERENCE_MIX);
  EXPECT_EQ(s.clock_skew_ppm, 0.0f);
  EXPECT_TRUE(std::isnan(s.clock_skew_estimate_ppm));
  EXPECT_EQ(s.skew_tracking, 0u);
  EXPECT_EQ(s.double_talk, 0u);
}

TEST(Statistics, AfterCreationFramesAndReset) {
  Handle h(2, 2);
  ExpectStartRecord(Read(h.handle));
  const Signal input = EchoInput(2, 2, 200, 5);
  h.Run(input, 0, 200);
  TamvoxPreProcStatistics s = Read(h.handle);
  EXPECT_EQ(s.frames, 200u);
  EXPECT_NE(s.far_near_ld, 0.0f);
  EXPECT_TRUE(std::isfinite(s.far_near_ld));
  EXPECT_FALSE(std::isnan(s.echo_reduction_db));
  EXPECT_EQ(s.recoveries, 0u);
  ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
  ExpectStartRecord(Read(h.handle));
}

TEST(Statistics, FramesCountEveryFrameOfACall) {
  Stream stream(1, 1, 3);
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  const Signal input = EchoInput(1, 1, 6, 2);
  Signal output(3 * kFrame);
  for (int call = 0; call < 2; ++call) {
    PreProcBuffer buffer{0, 0, &input[static_cast<std::size_t>(call) * 3 * kFrame * 2]};
    ASSERT_EQ(TamvoxPreProcProcess(handle, &buffer, output.data()), PreProcOk);
  }
  EXPECT_EQ(Read(handle).frames, 6u);
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

TEST(Statistics, OlderAndNewerRecordSizes) {
  Handle h(1, 1);
  h.Run(EchoInput(1, 1, 50, 9), 0, 50);
  const TamvoxPreProcStatistics full = Read(h.handle);
  for (const std::uint32_t bytes : {8u, 16u, 24u, 28u, 39u}) {
    SCOPED_TRACE(bytes);
    unsigned char record[sizeof(TamvoxPreProcStatistics) + 16];
    std::memset(record, 0xA5, sizeof record);
    ASSERT_EQ(TamvoxPreProcGetStatistics(h.handle,
                                         reinterpret_cast<TamvoxPreProcStatistics*>(record), bytes),
              PreProcOk);
    std::uint32_t size = 0;
    std::memcpy(&size, record, 4);
    EXPECT_EQ(size, bytes);
    EXPECT_EQ(std::memcmp(record + 4, reinterpret_cast<const unsigned char*>(&full) + 4, bytes - 4),
              0);
    for (std::size_t i = bytes; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xA5) << i;
  }
  // A record from a later version: this version's fields, no byte more.
  unsigned char record[sizeof(TamvoxPreProcStatistics) + 16];
  std::memset(record, 0xA5, sizeof record);
  ASSERT_EQ(TamvoxPreProcGetStatistics(h.handle, reinterpret_cast<TamvoxPreProcStatistics*>(record),
                                       sizeof record),
            PreProcOk);
  EXPECT_EQ(std::memcmp(record, &full, sizeof full), 0);
  for (std::size_t i = sizeof full; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xA5) << i;
}

// Capture channels copying the reference: all echo. `referencePeak` 0 leaves
// the reference silent (the capture then carries its own noise).
Signal CaptureIsReference(std::size_t frames, int referencePeak, unsigned seed) {
  const std::size_t n = frames * kFrame;
  const Signal reference = referencePeak > 0 ? Noise(n, seed, referencePeak) : Signal(n, 0);
  const Signal capture = referencePeak > 0 ? reference : Noise(n, seed + 1, 8000);
  return Interleave({capture}, {reference});
}

TEST(EchoReduction, NaNWithoutFarEnd) {
  Handle h(1, 1);
  h.Run(CaptureIsReference(200, 0, 3), 0, 200);
  EXPECT_TRUE(std::isnan(Read(h.handle).echo_reduction_db));
}

// The far-end threshold is a mean square of 1e-6: uniform noise of peak p
// (in 16-bit steps) has a mean square of p^2 / 3 / 32768^2, so a peak of 120
// lies above it (4.5e-6) and one of 25 below (1.9e-7).
TEST(EchoReduction, FarEndThreshold) {
  for (const auto& [peak, farEnd] : {std::pair{120, true}, std::pair{25, false}}) {
    SCOPED_TRACE(peak);
    Handle h(1, 1);
    h.Run(CaptureIsReference(20, peak, 4), 0, 20);
    EXPECT_EQ(std::isnan(Read(h.handle).echo_reduction_db), !farEnd);
  }
}

// Switched off, the canceller passes the capture through: no reduction.
TEST(EchoReduction, ZeroDbWithTheCancellerOff) {
  const Block off = TreeBlock({"Aec.switch.value=off"});
  Handle h(1, 1);
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, off.data(), kBlockBytes), PreProcOk);
  h.Run(EchoInput(1, 1, 150, 6), 0, 150);
  EXPECT_EQ(Read(h.handle).echo_reduction_db, 0.0f);
}

// All echo: the estimate shows the cancellation, and is held for one second
// after the far end falls silent.
TEST(EchoReduction, AllEchoAndTheHoldAfterTheFarEnd) {
  Handle h(1, 1);
  const Signal echo = CaptureIsReference(500, 8000, 8);
  h.Run(echo, 0, 500);
  const float reduction = Read(h.handle).echo_reduction_db;
  // Measured: 31.6 dB after five seconds; the bound leaves room.
  EXPECT_GT(reduction, 15.0f);

  const Signal silence = Interleave({Noise(100 * kFrame, 9, 2000)}, {Signal(100 * kFrame, 0)});
  h.Run(silence, 0, 99);
  EXPECT_FALSE(std::isnan(Read(h.handle).echo_reduction_db)) << "99 frames after the far end";
  h.Run(silence, 99, 1);
  EXPECT_TRUE(std::isnan(Read(h.handle).echo_reduction_db)) << "100 frames after the far end";
}

// Far-end noise and its echo; a near-end talker (noise as loud as the echo)
// over frames [talkFrom, talkTo).
Signal DoubleTalkInput(std::size_t frames, std::size_t talkFrom, std::size_t talkTo) {
  const std::size_t n = frames * kFrame;
  const Signal reference = Noise(n, 31, 16000);
  const Signal talker = Noise(n, 32, 8000);
  const Signal floor = Noise(n, 33, 60);
  Signal capture(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int echo = i >= 12 ? reference[i - 12] : 0;
    const bool talking = i >= talkFrom * kFrame && i < talkTo * kFrame;
    capture[i] = static_cast<std::int16_t>(echo + floor[i] + (talking ? talker[i] : 0));
  }
  return Interleave({capture}, {reference});
}

// After double talk, one second of far end alone: the estimate is the
// capture-to-output ratio of that second, the capture taken the latency
// earlier. Checked with the suppressor off and on, where its output is far
// below the capture (level 2's is below what 16-bit output can show).
TEST(EchoReduction, FollowsTheRatioOfTheLastSecond) {
  for (const std::uint32_t level : {0u, 1u, 3u}) {
    SCOPED_TRACE(level);
    Handle h(1, 1);
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk);
    const std::size_t frames = 800;
    const Signal input = DoubleTalkInput(frames, 300, 500);
    const Signal output = h.Run(input, 0, frames);
    std::uint32_t latency = 0;
    ASSERT_EQ(TamvoxPreProcGetLatency(h.handle, &latency), PreProcOk);
    double capture = 0.0, out = 0.0;
    for (std::size_t i = (frames - 100) * kFrame; i < frames * kFrame; ++i) {
      const double c = input[2 * (i - latency)];
      capture += c * c;
      out += static_cast<double>(output[i]) * output[i];
    }
    const double ratio = 10.0 * std::log10(capture / out);
    // Measured: 25.5 dB against 25.5 (level 0), 59.4 against 59.8 (1: the
    // 16-bit output rounds), 25.4 against 25.4 (3, the comfort noise).
    EXPECT_NEAR(Read(h.handle).echo_reduction_db, ratio, 1.0);
  }
}

// The suppressor's double-talk judgement: mostly set while the talker talks
// over the far end, mostly clear with the far end alone, never while
// suppression is off.
TEST(Statistics, DoubleTalkWhileTheSuppressorJudgesIt) {
  for (const std::uint32_t level : {0u, 2u}) {
    SCOPED_TRACE(level);
    Handle h(1, 1);
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk);
    const Signal input = DoubleTalkInput(700, 300, 500);
    int talking = 0, alone = 0;
    for (std::size_t f = 0; f < 700; ++f) {
      h.Run(input, f, 1);
      const std::uint32_t judged = Read(h.handle).double_talk;
      ASSERT_LE(judged, 1u);
      if (f >= 300 && f < 500) talking += static_cast<int>(judged);
      if (f >= 550 || (f >= 200 && f < 300)) alone += static_cast<int>(judged);
    }
    if (level == 0) {
      EXPECT_EQ(talking + alone, 0);
    } else {
      // Measured: 183 of 200 frames of talk, 0 of 250 without.
      EXPECT_GT(talking, 160);
      EXPECT_LT(alone, 25);
    }
  }
  Handle h(1, 1);
  ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, 2), PreProcOk);
  const Signal input = DoubleTalkInput(400, 300, 400);
  h.Run(input, 0, 400);
  EXPECT_EQ(Read(h.handle).double_talk, 1u);
  ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, 0), PreProcOk);
  h.Run(input, 399, 1);
  EXPECT_EQ(Read(h.handle).double_talk, 0u) << "off after the switch to 0";
}

TEST(Latency, CancellerOnAndOff) {
  Handle h(2, 1);
  std::uint32_t samples = 0;
  ASSERT_EQ(TamvoxPreProcGetLatency(h.handle, &samples), PreProcOk);
  EXPECT_EQ(samples, 69u);
  const Block off = TreeBlock({"Aec.switch.value=off"});
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, off.data(), kBlockBytes), PreProcOk);
  ASSERT_EQ(TamvoxPreProcGetLatency(h.handle, &samples), PreProcOk);
  EXPECT_EQ(samples, 0u);
  ASSERT_EQ(TamvoxPreProcSetPreset(h.handle, "default"), PreProcOk);
  ASSERT_EQ(TamvoxPreProcGetLatency(h.handle, &samples), PreProcOk);
  EXPECT_EQ(samples, 69u);
}

// The 16-bit interface cannot carry a non-finite sample; the float frame of
// the handle's canceller can. One NaN frame is one recovery per channel.
TEST(Statistics, RecoveriesCountNonFiniteFramesPerChannelUntilReset) {
  Handle h(2, 1);
  h.Run(EchoInput(2, 1, 10, 1), 0, 10);
  std::vector<float> capture(2 * kFrame, 0.1f);
  std::vector<float> reference(kFrame, std::numeric_limits<float>::quiet_NaN());
  std::vector<float> output(2 * kFrame);
  int count = 0;
  ASSERT_EQ(h.handle->module->Process(capture.data(), reference.data(), output.data(), &count), 0);
  EXPECT_EQ(Read(h.handle).recoveries, 2u);
  h.Run(EchoInput(2, 1, 10, 1), 0, 10);
  EXPECT_EQ(Read(h.handle).recoveries, 2u) << "finite frames recover nothing";
  ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
  EXPECT_EQ(Read(h.handle).recoveries, 0u);
}

}  // namespace
}  // namespace preproc_test
