// The residual-echo suppressor through the control interface: switched off
// it leaves the canceller's output bit for bit, the latency it reports is the
// delay measured, and Reset starts it as a fresh handle at that level.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "control_stream.h"

namespace preproc_test {
namespace {

constexpr std::size_t kFrames = 240;

struct Layout {
  int captures;
  int references;
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.captures << " capture, " << layout.references << " reference";
}

class Suppression : public ::testing::TestWithParam<Layout> {
 protected:
  int C() const { return GetParam().captures; }
  int R() const { return GetParam().references; }
  Signal Input() const { return EchoInput(C(), R(), kFrames, 5); }
};

// On for 100 frames, then off: after the one frame of its fade the output is
// that of a handle that never had suppression.
TEST_P(Suppression, SwitchedOffTheOutputIsTheCancellers) {
  const Signal input = Input();
  Handle never(C(), R());
  const Signal expected = never.Run(input, 0, kFrames);
  for (const std::uint32_t level : {1u, 2u, 3u}) {
    Handle h(C(), R());
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk);
    Signal output = h.Run(input, 0, 100);
    EXPECT_NE(Signal(output.begin(), output.begin() + 100 * kFrame),
              Signal(expected.begin(), expected.begin() + 100 * kFrame))
        << "level " << level << " changed nothing";
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, 0), PreProcOk);
    const Signal rest = h.Run(input, 100, kFrames - 100);
    const std::size_t from = kFrame;  // after the fade frame
    EXPECT_EQ(Signal(rest.begin() + from, rest.end()),
              Signal(expected.begin() + 100 * kFrame + from, expected.end()))
        << "level " << level;
  }
}

// Near-end noise with a silent reference: every gain is about 1, so the output
// is the capture delayed, and the delay is the one reported.
TEST_P(Suppression, ReportedLatencyIsTheMeasuredDelay) {
  const std::size_t n = kFrames * kFrame;
  std::vector<Signal> capture, reference;
  const Signal nearEnd = Noise(n, 31, 3000);
  for (int c = 0; c < C(); ++c) capture.push_back(nearEnd);
  for (int r = 0; r < R(); ++r) reference.push_back(Signal(n, 0));
  const Signal input = Interleave(capture, reference);
  for (const std::uint32_t level : {0u, 1u, 2u, 3u}) {
    Handle h(C(), R());
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk);
    std::uint32_t latency = 0;
    ASSERT_EQ(TamvoxPreProcGetLatency(h.handle, &latency), PreProcOk);
    EXPECT_EQ(latency, level == 0 ? 69u : 229u);
    const Signal output = h.Run(input, 0, kFrames);
    std::uint32_t best = 0;
    double bestCross = 0.0;
    for (std::uint32_t d = 0; d < 400; ++d) {
      double cross = 0.0;
      for (std::size_t t = 20 * kFrame; t < n; ++t) {
        cross += static_cast<double>(output[t]) * nearEnd[t - d];
      }
      if (cross > bestCross) {
        bestCross = cross;
        best = d;
      }
    }
    EXPECT_EQ(best, latency) << "level " << level;
  }
}

TEST_P(Suppression, ResetStartsAsAFreshHandleAtTheLevel) {
  const Signal input = Input();
  for (const std::uint32_t level : {1u, 3u}) {
    Handle fresh(C(), R());
    ASSERT_EQ(TamvoxPreProcSetSuppression(fresh.handle, level), PreProcOk);
    const Signal expected = fresh.Run(input, 120, kFrames - 120);

    Handle h(C(), R());
    ASSERT_EQ(TamvoxPreProcSetSuppression(h.handle, level), PreProcOk);
    h.Run(input, 0, 120);
    ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
    EXPECT_EQ(h.Run(input, 120, kFrames - 120), expected) << "level " << level;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Suppression,
                         ::testing::Values(Layout{1, 1}, Layout{2, 2}, Layout{3, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.captures) + "x" +
                                  std::to_string(info.param.references);
                         });

}  // namespace
}  // namespace preproc_test
