// What the control functions do to the output, bit for bit: the default
// block and preset change nothing, a block restarts the adaptation as a
// fresh handle starts, a longer-filter block equals the same parameters
// given to the canceller at construction, and Reset equals a fresh handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "control_stream.h"
#include "modules/kea_aec.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_paths/item_paths.h"

namespace preproc_test {
namespace {

constexpr std::uint32_t kBlockBytes = TAMVOX_PREPROC_PARAMETER_BLOCK_BYTES;
// The Reset test runs 200 frames starting at frame 100, so the input cannot be shorter than 300
// frames.
constexpr std::size_t kFrames = 300;

struct Layout {
  int captures;
  int references;
};

// GoogleTest finds this function through the parameter's type and prints its text in failure
// messages. Without it the layout would appear as raw bytes.
void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.captures << " capture, " << layout.references << " reference";
}

class ControlIdentity : public ::testing::TestWithParam<Layout> {
 protected:
  int C() const { return GetParam().captures; }
  int R() const { return GetParam().references; }
  Signal Input() const { return EchoInput(C(), R(), kFrames, 11); }
  // Output of a handle on which no control function was called. `first` and `count` are in frames.
  Signal Fresh(const Signal& input, std::size_t first, std::size_t count) const {
    Handle h(C(), R());
    return h.Run(input, first, count);
  }
};

// Each variant gets its own handle and is compared, sample for sample, with one that was never
// configured.
TEST_P(ControlIdentity, DefaultBlockPresetAndSuppressionOffChangeNothing) {
  const Signal input = Input();
  const Signal expected = Fresh(input, 0, kFrames);
  const Block block = TreeBlock({});

  Handle byBlock(C(), R());
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(byBlock.handle, block.data(), kBlockBytes), PreProcOk);
  EXPECT_EQ(byBlock.Run(input, 0, kFrames), expected) << "default block";

  Handle byPreset(C(), R());
  ASSERT_EQ(TamvoxPreProcSetPreset(byPreset.handle, "default"), PreProcOk);
  EXPECT_EQ(byPreset.Run(input, 0, kFrames), expected) << "default preset";

  // Level 0 before and between frames, a level set and taken back before
  // any frame ran with it, a refused level, the queries between frames: the
  // eight-export output.
  Handle suppression(C(), R());
  ASSERT_EQ(TamvoxPreProcSetSuppression(suppression.handle, 0), PreProcOk);
  Signal output = suppression.Run(input, 0, 100);
  // No frame runs between these three calls, so neither the level 2 that was set nor the refused 4
  // may leave a trace in the output.
  ASSERT_EQ(TamvoxPreProcSetSuppression(suppression.handle, 2), PreProcOk);
  ASSERT_EQ(TamvoxPreProcSetSuppression(suppression.handle, 4), PreProcUnsupported);
  ASSERT_EQ(TamvoxPreProcSetSuppression(suppression.handle, 0), PreProcOk);
  TamvoxPreProcStatistics statistics{};
  std::uint32_t latency = 0;
  // One frame per call, with both queries after each, shows that reading statistics or latency
  // does not disturb the stream.
  for (std::size_t f = 100; f < kFrames; ++f) {
    const Signal frame = suppression.Run(input, f, 1);
    output.insert(output.end(), frame.begin(), frame.end());
    ASSERT_EQ(TamvoxPreProcGetStatistics(suppression.handle, &statistics, sizeof statistics),
              PreProcOk);
    ASSERT_EQ(TamvoxPreProcGetLatency(suppression.handle, &latency), PreProcOk);
  }
  EXPECT_EQ(output, expected) << "suppression off";
}

// A block taken mid-stream restarts the adaptation: from there on the output
// is a fresh handle's, fed from the same point.
TEST_P(ControlIdentity, BlockMidStreamRestartsLikeAFreshHandle) {
  const Signal input = Input();
  // The default block is included because it changes no parameter: the restart must come from
  // taking a block, not from a difference in its values.
  for (const bool longFilters : {false, true}) {
    SCOPED_TRACE(longFilters ? "long filters" : "default");
    const Block block = longFilters ? TreeBlock(kLongFilters) : TreeBlock({});
    // The fresh handle gets the same block and then hears only frames 120 to 299, so it carries
    // nothing of the earlier input.
    Handle fresh(C(), R());
    ASSERT_EQ(TamvoxPreProcSetParameterBlock(fresh.handle, block.data(), kBlockBytes), PreProcOk);
    const Signal expected = fresh.Run(input, 120, kFrames - 120);

    Handle h(C(), R());
    // The output is dropped. These frames only build up the adaptation that the block must
    // discard.
    h.Run(input, 0, 120);
    ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), PreProcOk);
    EXPECT_EQ(h.Run(input, 120, kFrames - 120), expected);
  }
}

// The handle compared with was given the same block, so this also fixes what Reset keeps: the
// adaptation goes, the parameters stay. With long filters a fall back to the default parameters
// would show, since the two outputs differ.
TEST_P(ControlIdentity, ResetEqualsAFreshHandle) {
  const Signal input = Input();
  for (const bool longFilters : {false, true}) {
    SCOPED_TRACE(longFilters ? "long filters" : "default");
    const Block block = longFilters ? TreeBlock(kLongFilters) : TreeBlock({});
    Handle fresh(C(), R());
    ASSERT_EQ(TamvoxPreProcSetParameterBlock(fresh.handle, block.data(), kBlockBytes), PreProcOk);
    const Signal expected = fresh.Run(input, 0, 200);

    Handle h(C(), R());
    ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), PreProcOk);
    // Starts at frame 100, while the run after Reset starts at 0, so the discarded state comes
    // from a different stretch of input.
    h.Run(input, 100, 200);
    ASSERT_EQ(TamvoxPreProcReset(h.handle), PreProcOk);
    EXPECT_EQ(h.Run(input, 0, 200), expected);
  }
}

// 16-bit output as the public header defines it: trunc(32768 x + 0.5),
// clamped.
std::int16_t ToPcm16(float x) {
  // Truncation is toward zero, so the added 0.5 acts differently by sign: 0.5 gives 16384.5 and
  // then 16384, while -0.5 gives -16383.5 and then -16383. An input of 1.0 reaches 32768 and is
  // clamped to 32767.
  const float scaled = std::trunc(32768.0f * x + 0.5f);
  return static_cast<std::int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
}

// The canceller built from a tree with the long filters, fed the same frames
// as floats, its channels averaged as the interface documents.
Signal ModuleOutput(const Signal& input, int captures, int references, std::size_t frames) {
  struct TreeDeleter {
    void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
  };
  // The tree is released through its own Destroy when the pointer goes out of scope, after the
  // canceller has been released by hand below.
  std::unique_ptr<tunable::TunableModule, TreeDeleter> tree(tunable::CreateTuning("default"));
  for (const char* setting : kLongFilters) {
    const tuning_paths::Assignment a = tuning_paths::ParseAssignment(setting);
    tuning_paths::ApplyValue(tuning_paths::ResolvePath(*tree, a.path), a.value);
  }
  tamvox::KeaAEC* module = tamvox::CreateKeaAEC(tree.get(), captures, references);
  EXPECT_NE(module, nullptr);
  // An empty result fails the caller's comparison instead of running on with a null canceller.
  if (module == nullptr) return {};
  const std::size_t width = static_cast<std::size_t>(captures + references);
  std::vector<float> capture(static_cast<std::size_t>(captures) * kFrame);
  std::vector<float> reference(static_cast<std::size_t>(references) * kFrame);
  std::vector<float> out(static_cast<std::size_t>(captures) * kFrame);
  Signal output;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      // Each time step holds the capture channels first and then the reference channels. With 2
      // and 2 channels, step 3 of frame 0 starts at index 12, and its references are at 14 and 15.
      const std::int16_t* sample = &input[(f * kFrame + static_cast<std::size_t>(i)) * width];
      // Dividing by 32768, a power of two, is exact in float, so the conversion adds no rounding
      // of its own.
      for (int c = 0; c < captures; ++c) capture[i * captures + c] = sample[c] / 32768.0f;
      for (int r = 0; r < references; ++r) {
        reference[i * references + r] = sample[captures + r] / 32768.0f;
      }
    }
    int count = 0;
    EXPECT_EQ(module->Process(capture.data(), reference.data(), out.data(), &count), 0);
    for (int i = 0; i < kFrame; ++i) {
      // The sum and the division stay in float and run in channel order. The result is compared
      // bit for bit, and another order or precision could round differently.
      float sum = 0.0f;
      for (int c = 0; c < captures; ++c) sum += out[i * captures + c];
      output.push_back(ToPcm16(captures > 1 ? sum / static_cast<float>(captures) : sum));
    }
  }
  module->Release();
  return output;
}

TEST_P(ControlIdentity, LongFilterBlockEqualsTheCancellerBuiltWithIt) {
  const Signal input = Input();
  const Block block = TreeBlock(kLongFilters);
  // Guards the setup: if the settings left the block as it was, the comparisons below would say
  // nothing about long filters.
  ASSERT_NE(block, TreeBlock({}));
  Handle h(C(), R());
  ASSERT_EQ(TamvoxPreProcSetParameterBlock(h.handle, block.data(), kBlockBytes), PreProcOk);
  const Signal output = h.Run(input, 0, kFrames);
  EXPECT_NE(output, Fresh(input, 0, kFrames)) << "the block changed nothing";
  EXPECT_EQ(output, ModuleOutput(input, C(), R(), kFrames));
}

// Three capture channels are there for the mean, since dividing by 3 rounds where dividing by 2
// does not.
INSTANTIATE_TEST_SUITE_P(Layouts, ControlIdentity,
                         ::testing::Values(Layout{1, 1}, Layout{2, 2}, Layout{3, 1}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::to_string(info.param.captures) + "x" +
                                  std::to_string(info.param.references);
                         });

}  // namespace
}  // namespace preproc_test
