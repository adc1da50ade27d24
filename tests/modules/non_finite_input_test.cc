// NaN and infinities in the capture or the reference, handed to the
// multi-channel canceller for a few frames. Nothing may crash; once the input
// is finite again the output must be finite within a bounded number of frames
// and the canceller must remove the echo again as well as a fresh one does
// on the same input. A fault in one capture channel leaves the other
// channel's output exactly as it would have been.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "modules/kea_aec.h"
#include "modules/module_fixtures.h"

namespace tamvox::testing {
namespace {

constexpr int kCapture = 2;
constexpr int kReference = 2;
constexpr int kCleanFrames = 100;     // 1 s before the fault
constexpr int kRecoveryFrames = 400;  // 4 s after it
// Frames after the last non-finite input frame in which the output may still
// be non-finite.
constexpr int kRecoveryBound = 2;
// The recovered canceller's echo reduction over the last second may fall
// short of a fresh canceller's on the same input by at most this much.
constexpr double kReductionToleranceDb = 1.0;

enum class Where { kCaptureChannel0, kReferenceChannel1, kBoth };

struct FaultCase {
  const char* name;
  float value;
  Where where;
  int frames;
  int firstSample;
  int lastSample;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const FaultCase kCases[] = {
    {"NaNOneCaptureSample", kNaN, Where::kCaptureChannel0, 1, 80, 80},
    {"NaNCaptureFrame", kNaN, Where::kCaptureChannel0, 1, 0, 159},
    {"InfCaptureFiveFrames", kInf, Where::kCaptureChannel0, 5, 0, 159},
    {"MinusInfLastCaptureSample", -kInf, Where::kCaptureChannel0, 1, 159, 159},
    {"NaNOneReferenceSample", kNaN, Where::kReferenceChannel1, 1, 3, 3},
    {"InfReferenceFrame", kInf, Where::kReferenceChannel1, 1, 0, 159},
    {"MinusInfReferenceFiveFrames", -kInf, Where::kReferenceChannel1, 5, 0, 159},
    {"NaNBothThreeFrames", kNaN, Where::kBoth, 3, 0, 159},
    {"InfBothOneSample", kInf, Where::kBoth, 1, 120, 120},
};

struct Streams {
  std::vector<float> capture;    // kCapture interleaved channels
  std::vector<float> reference;  // kReference interleaved channels
  std::vector<float> echo;       // the echo part of the capture, interleaved like it
};

// Two independent reference channels; each capture channel hears the mono
// mix through its own short echo path, plus a little near-end noise.
Streams MakeStreams(int frames) {
  const std::size_t n = static_cast<std::size_t>(frames) * kFrame;
  Streams s;
  s.reference.resize(n * kReference);
  for (int r = 0; r < kReference; ++r) {
    const std::vector<float> x = Noise(n, 500 + r, 0.3f);
    for (std::size_t i = 0; i < n; ++i) s.reference[i * kReference + r] = x[i];
  }
  const int delays[kCapture][2] = {{12, 37}, {20, 55}};
  const float gains[kCapture][2] = {{0.5f, -0.25f}, {0.4f, 0.2f}};
  s.capture.resize(n * kCapture);
  s.echo.resize(n * kCapture);
  for (int c = 0; c < kCapture; ++c) {
    const std::vector<float> near = Noise(n, 600 + c, 0.001f);
    for (std::size_t i = 0; i < n; ++i) {
      float echo = 0.0f;
      for (int k = 0; k < 2; ++k) {
        const std::size_t d = static_cast<std::size_t>(delays[c][k]);
        if (i >= d) {
          const float mix =
              (s.reference[(i - d) * kReference] + s.reference[(i - d) * kReference + 1]) / 2.0f;
          echo += gains[c][k] * mix;
        }
      }
      s.echo[i * kCapture + c] = echo;
      s.capture[i * kCapture + c] = echo + near[i];
    }
  }
  return s;
}

// Runs frames [from, to) of the streams through `module`; the output has the
// capture's layout and length, frames outside the range are left 0.
std::vector<float> RunFrames(KeaAEC& module, const Streams& s, int from, int to) {
  std::vector<float> output(s.capture.size(), 0.0f);
  for (int f = from; f < to; ++f) {
    const std::size_t at = static_cast<std::size_t>(f) * kFrame;
    int count = -1;
    const int result =
        module.Process(s.capture.data() + at * kCapture, s.reference.data() + at * kReference,
                       output.data() + at * kCapture, &count);
    EXPECT_EQ(result, 0) << "frame " << f;
    EXPECT_EQ(count, kFrame) << "frame " << f;
  }
  return output;
}

ModulePtr<KeaAEC> MakeModule(const TreePtr& tree, ReferenceMode mode) {
  ModulePtr<KeaAEC> module(CreateKeaAEC(tree.get(), kCapture, kReference));
  if (module != nullptr) module->SetReferenceMode(mode);
  return module;
}

// Echo power over residual power of channel c in frames [from, to), in dB.
double ReductionDb(const Streams& s, const std::vector<float>& output, int c, int from, int to) {
  double echo = 0.0;
  double residual = 0.0;
  for (std::size_t i = static_cast<std::size_t>(from) * kFrame;
       i < static_cast<std::size_t>(to) * kFrame; ++i) {
    echo += double{s.echo[i * kCapture + c]} * s.echo[i * kCapture + c];
    residual += double{output[i * kCapture + c]} * output[i * kCapture + c];
  }
  return 10.0 * std::log10(echo / residual);
}

class NonFiniteInput : public ::testing::TestWithParam<FaultCase> {};

// In both reference modes: separate mode's per-reference filters hold state
// of their own that a fault reaches.
TEST_P(NonFiniteInput, OutputTurnsFiniteAndTheEchoIsRemovedAgain) {
  for (const ReferenceMode mode : {ReferenceMode::mix, ReferenceMode::separate}) {
    SCOPED_TRACE(mode == ReferenceMode::mix ? "mix" : "separate");
    const FaultCase& c = GetParam();
    const int faultEnd = kCleanFrames + c.frames;
    const int total = faultEnd + kRecoveryFrames;
    const Streams clean = MakeStreams(total);
    Streams faulty = clean;
    for (int f = kCleanFrames; f < faultEnd; ++f) {
      for (int k = c.firstSample; k <= c.lastSample; ++k) {
        const std::size_t i = static_cast<std::size_t>(f) * kFrame + static_cast<std::size_t>(k);
        if (c.where != Where::kReferenceChannel1) faulty.capture[i * kCapture] = c.value;
        if (c.where != Where::kCaptureChannel0) faulty.reference[i * kReference + 1] = c.value;
      }
    }

    const TreePtr tree = MakeTree();
    ModulePtr<KeaAEC> module = MakeModule(tree, mode);
    ASSERT_NE(module, nullptr);
    const std::vector<float> output = RunFrames(*module, faulty, 0, total);

    for (std::size_t i = static_cast<std::size_t>(faultEnd + kRecoveryBound) * kFrame * kCapture;
         i < output.size(); ++i) {
      ASSERT_TRUE(std::isfinite(output[i]))
          << "frame " << i / (kFrame * kCapture) << ": " << output[i];
    }
    // Recovered frames end with the fault: a reset that left a non-finite
    // value behind would recover (and silence the output) frame after frame.
    EXPECT_LE(module->RecoveryCount(),
              static_cast<std::uint32_t>((c.frames + kRecoveryBound) * kCapture));
    const float* statistics = module->GetStatistics();
    ASSERT_NE(statistics, nullptr);
    EXPECT_TRUE(std::isfinite(statistics[0]) && std::isfinite(statistics[1]));

    // A fresh canceller on the input after the fault.
    ModulePtr<KeaAEC> fresh = MakeModule(tree, mode);
    ASSERT_NE(fresh, nullptr);
    const std::vector<float> expected = RunFrames(*fresh, faulty, faultEnd, total);
    const int lastSecond = total - 100;
    for (int ch = 0; ch < kCapture; ++ch) {
      const double recovered = ReductionDb(clean, output, ch, lastSecond, total);
      const double reference = ReductionDb(clean, expected, ch, lastSecond, total);
      EXPECT_GE(recovered, reference - kReductionToleranceDb) << "channel " << ch;
    }

    if (c.where == Where::kCaptureChannel0) {
      // Channel 1 never saw the fault: sample for sample the clean run.
      ModulePtr<KeaAEC> untouched = MakeModule(tree, mode);
      ASSERT_NE(untouched, nullptr);
      const std::vector<float> cleanOutput = RunFrames(*untouched, clean, 0, total);
      for (std::size_t i = 1; i < output.size(); i += kCapture) {
        ASSERT_EQ(output[i], cleanOutput[i]) << "channel 1, sample " << i / kCapture;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, NonFiniteInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvox::testing
