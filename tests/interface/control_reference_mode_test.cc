// TamvoxPreProcSetReferenceMode: its codes, what it leaves alone, and what
// separate mode does to stereo echo that the mean cannot explain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "control_stream.h"
#include "tamvox/preproc_control.h"

namespace preproc_test {
namespace {

constexpr std::uint32_t kMix = TAMVOX_PREPROC_REFERENCE_MIX;
constexpr std::uint32_t kSeparate = TAMVOX_PREPROC_REFERENCE_SEPARATE;

std::uint32_t ModeOf(PreProcHandle* handle) {
  TamvoxPreProcStatistics s{};
  EXPECT_EQ(TamvoxPreProcGetStatistics(handle, &s, sizeof s), PreProcOk);
  return s.reference_mode;
}

// One capture channel hearing each reference channel through a path of its
// own: reference r delayed by 9 + 7 r samples and scaled by 1 / (r + 2), so
// that no single filter on the channels' mean explains the echo.
Signal StereoEcho(int references, std::size_t frames, unsigned seed) {
  const std::size_t n = frames * kFrame;
  std::vector<Signal> reference;
  for (int r = 0; r < references; ++r) {
    reference.push_back(Noise(n, seed + 10 + static_cast<unsigned>(r), 8000));
  }
  const Signal nearEnd = Noise(n, seed + 20, 30);
  Signal capture(n);
  for (std::size_t i = 0; i < n; ++i) {
    int echo = 0;
    for (int r = 0; r < references; ++r) {
      const std::size_t delay = 9 + 7 * static_cast<std::size_t>(r);
      if (i >= delay) echo += reference[r][i - delay] / (r + 2);
    }
    capture[i] = static_cast<std::int16_t>(echo + nearEnd[i]);
  }
  return Interleave({capture}, reference);
}

// Capture over output energy in dB over frames [first, first + count) of a
// 1-capture stream whose output is `out`.
double ReductionDb(const Signal& input, int channels, const Signal& out, std::size_t first,
                   std::size_t count) {
  double in = 0.0;
  double res = 0.0;
  for (std::size_t i = first * kFrame; i < (first + count) * kFrame; ++i) {
    const double c = input[i * static_cast<std::size_t>(channels)];
    in += c * c;
    res += static_cast<double>(out[i]) * out[i];
  }
  return 10.0 * std::log10(in / (res + 1.0));
}

Signal RunInMode(int captures, int references, const Signal& input, std::size_t frames,
                 std::uint32_t mode) {
  Handle h(captures, references);
  EXPECT_EQ(TamvoxPreProcSetReferenceMode(h.handle, mode), PreProcOk);
  return h.Run(input, 0, frames);
}

// Null, not-ready and released handles: ControlHandles (control_codes_test.cc).
TEST(ReferenceMode, CodesAndWhatARefusalLeaves) {
  Handle h(1, 2);
  EXPECT_EQ(ModeOf(h.handle), kMix);
  for (const std::uint32_t unknown : {2u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TamvoxPreProcSetReferenceMode(h.handle, unknown), PreProcUnsupported) << unknown;
    EXPECT_EQ(ModeOf(h.handle), kMix);
  }
  EXPECT_EQ(TamvoxPreProcSetReferenceMode(h.handle, kSeparate), PreProcOk);
  EXPECT_EQ(ModeOf(h.handle), kSeparate);
  EXPECT_EQ(TamvoxPreProcSetReferenceMode(h.handle, 2), PreProcUnsupported);
  EXPECT_EQ(ModeOf(h.handle), kSeparate);
  // A reset keeps the mode, as it keeps the suppression level.
  ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
  EXPECT_EQ(ModeOf(h.handle), kSeparate);
}

// With one reference channel the two modes are one canceller; with more,
// mix mode set by the call is the default's output, bit for bit.
TEST(ReferenceMode, OneReferenceSeparateIsMixAndMixIsTheDefault) {
  constexpr std::size_t kFrames = 120;
  const struct {
    int captures;
    int references;
    std::uint32_t mode;
  } cases[] = {{1, 1, kSeparate}, {2, 1, kSeparate}, {1, 2, kMix}, {2, 3, kMix}, {1, 8, kMix}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.captures << " x " << c.references << " mode " << c.mode);
    const Signal input = EchoInput(c.captures, c.references, kFrames, 3);
    Handle plain(c.captures, c.references);
    const Signal expected = plain.Run(input, 0, kFrames);
    EXPECT_EQ(RunInMode(c.captures, c.references, input, kFrames, c.mode), expected);
  }
}

// Two or more references, each through its own path: separate mode removes
// what the mean cannot. Bounds well inside what the runs give over the last
// second (mix 2.6 and 1.2 dB, separate 28.3 and 20.4 dB for 2 and 3).
TEST(ReferenceMode, SeparateCancelsWhatTheMeanCannot) {
  constexpr std::size_t kFrames = 600;
  for (const int references : {2, 3}) {
    SCOPED_TRACE(references);
    const Signal input = StereoEcho(references, kFrames, 11);
    const int channels = 1 + references;
    const double mix =
        ReductionDb(input, channels, RunInMode(1, references, input, kFrames, kMix), 500, 100);
    const double separate =
        ReductionDb(input, channels, RunInMode(1, references, input, kFrames, kSeparate), 500, 100);
    EXPECT_LT(mix, 10.0);
    EXPECT_GT(separate, 15.0);
    EXPECT_GT(separate, mix + 12.0);
  }
}

// One source in both channels, panned to the left and then swapped to the
// right, each loudspeaker through a path of its own: the filters are not
// unique while the channels carry one signal, and the pair found before the
// swap would leave echo after it. Separate mode falls back to mix mode's
// step while they do, so no half-second block after the swap falls more
// than a little below mix mode's (measured: within 0.1 dB).
TEST(ReferenceMode, OneSourceSwappedBetweenChannelsIsNoWorseThanTheMix) {
  constexpr std::size_t kFrames = 800;
  constexpr std::size_t kSwap = 400;
  const std::size_t n = kFrames * kFrame;
  const Signal source = Noise(n, 31, 8000);
  const Signal nearEnd = Noise(n, 32, 30);
  std::vector<Signal> reference(2, Signal(n));
  for (std::size_t i = 0; i < n; ++i) {
    const bool swapped = i >= kSwap * kFrame;
    reference[0][i] = static_cast<std::int16_t>(source[i] * (swapped ? 3 : 9) / 10);
    reference[1][i] = static_cast<std::int16_t>(source[i] * (swapped ? 9 : 3) / 10);
  }
  Signal capture(n);
  for (std::size_t i = 0; i < n; ++i) {
    int echo = nearEnd[i];
    if (i >= 9) echo += reference[0][i - 9] / 2;
    if (i >= 23) echo += reference[1][i - 23] / 3;
    capture[i] = static_cast<std::int16_t>(echo);
  }
  const Signal input = Interleave({capture}, reference);
  const auto run = [&](std::uint32_t mode) {
    Handle h(1, 2);
    EXPECT_EQ(TamvoxPreProcSetPreset(h.handle, "max_echo_reduction"), PreProcOk);
    EXPECT_EQ(TamvoxPreProcSetReferenceMode(h.handle, mode), PreProcOk);
    return h.Run(input, 0, kFrames);
  };
  const Signal mix = run(kMix);
  const Signal separate = run(kSeparate);
  for (std::size_t block = kSwap; block < kFrames; block += 50) {
    const double m = ReductionDb(input, 3, mix, block, 50);
    const double s = ReductionDb(input, 3, separate, block, 50);
    EXPECT_GT(s, m - 0.5) << "block at frame " << block << ": separate " << s << " dB, mix " << m;
  }
}

// A change of mode between frames restarts adaptation: from then on the
// output is that of a fresh handle in the new mode given the rest of the
// input. Setting the mode in effect changes nothing.
TEST(ReferenceMode, SwitchingRestartsAdaptation) {
  constexpr std::size_t kFirst = 80;
  constexpr std::size_t kRest = 80;
  const Signal input = StereoEcho(2, kFirst + kRest, 5);
  const Signal rest(input.begin() + static_cast<std::ptrdiff_t>(kFirst * kFrame * 3), input.end());
  for (const std::uint32_t to : {kSeparate, kMix}) {
    SCOPED_TRACE(to);
    const std::uint32_t from = to == kSeparate ? kMix : kSeparate;
    Handle switched(1, 2);
    ASSERT_EQ(TamvoxPreProcSetReferenceMode(switched.handle, from), PreProcOk);
    switched.Run(input, 0, kFirst);
    ASSERT_EQ(TamvoxPreProcSetReferenceMode(switched.handle, to), PreProcOk);
    const Signal after = switched.Run(input, kFirst, kRest);
    EXPECT_EQ(after, RunInMode(1, 2, rest, kRest, to));
    EXPECT_EQ(ModeOf(switched.handle), to);

    Handle kept(1, 2);
    Handle again(1, 2);
    ASSERT_EQ(TamvoxPreProcSetReferenceMode(kept.handle, to), PreProcOk);
    ASSERT_EQ(TamvoxPreProcSetReferenceMode(again.handle, to), PreProcOk);
    const Signal head = kept.Run(input, 0, kFirst);
    EXPECT_EQ(again.Run(input, 0, kFirst), head);
    ASSERT_EQ(TamvoxPreProcSetReferenceMode(again.handle, to), PreProcOk);
    EXPECT_EQ(again.Run(input, kFirst, kRest), kept.Run(input, kFirst, kRest));
  }
}

// A parameter block and a reset restart separate mode's filters with the
// lead's: the output then equals a fresh handle's in separate mode.
TEST(ReferenceMode, ResetAndParameterBlockRestartTheFilters) {
  constexpr std::size_t kFrames = 60;
  const Signal input = StereoEcho(2, 2 * kFrames, 8);
  const Signal rest(input.begin() + static_cast<std::ptrdiff_t>(kFrames * kFrame * 3), input.end());
  const Block block = TreeBlock(kLongFilters);

  Handle fresh(1, 2);
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(fresh.handle, block.data(),
                                           static_cast<std::uint32_t>(block.size())),
            PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetReferenceMode(fresh.handle, kSeparate), PreProcOk);
  const Signal expected = fresh.Run(rest, 0, kFrames);

  Handle h(1, 2);
  ASSERT_EQ(TamvoxPreProcSetReferenceMode(h.handle, kSeparate), PreProcOk);
  h.Run(input, 0, kFrames);
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(),
                                           static_cast<std::uint32_t>(block.size())),
            PreProcOk);
  EXPECT_EQ(h.Run(input, kFrames, kFrames), expected);
  ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
  EXPECT_EQ(h.Run(input, kFrames, kFrames), expected);
}

}  // namespace
}  // namespace preproc_test
