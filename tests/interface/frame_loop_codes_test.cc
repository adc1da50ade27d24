// The frame loop's composite results, which the canceller itself never
// causes: a stand-in module is put into a ready handle in place of the real
// one (and the real one put back before Release).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "interface/preproc_handle.h"
#include "preproc_stream.h"
#include "tamvox/preproc.h"

namespace preproc_test {
namespace {

// Copies the capture to the output; fails from frame `failAt` on, answering
// `result` and `count` there.
class StandIn final : public tamvox::IDualInputAudioModule {
 public:
  StandIn(int failAt, int result, int count, int outputFrames = kFrame)
      : failAt_(failAt), result_(result), count_(count), outputFrames_(outputFrames) {}
  ~StandIn() override = default;

  int Process(const float* capture, const float*, float* output, int* count) override {
    for (int i = 0; i < kFrame; ++i) output[i] = capture[i];
    const bool fail = frames_++ >= failAt_;
    *count = fail ? count_ : outputFrames_;
    return fail ? result_ : 0;
  }
  float GetLatency(bool) const override { return 0.0f; }
  void Release() override {}
  void Reset() override {}
  bool IsInitialized() const override { return true; }
  bool IsEnabled() const override { return true; }
  int GetInputFrameSize() const override { return kFrame; }
  int GetOutputFrameSize() const override { return outputFrames_; }
  int GetInputChannelCount() const override { return 1; }
  int GetOutputChannelCount() const override { return 1; }

 private:
  int failAt_;
  int result_;
  int count_;
  int outputFrames_;
  int frames_ = 0;
};

struct Case {
  const char* name;
  int result, count, outputFrames;
  std::int32_t expected;
  int framesWritten;  // before the failing frame
};

// By name: the default printer would show the record's padding bytes, which
// memory checkers report as uninitialised reads.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class FrameLoopCodes : public ::testing::TestWithParam<Case> {};

TEST_P(FrameLoopCodes, FailingFrameEndsTheCallAfterTheFramesBeforeIt) {
  const Case& c = GetParam();
  Stream stream(1, 1, 3);
  PreProcHandle* handle = nullptr;
  ASSERT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  StandIn standIn(2, c.result, c.count, c.outputFrames);
  tamvox::IDualInputAudioModule* real = handle->module;
  handle->module = &standIn;

  const Signal capture = Noise(3 * kFrame, 5, 10000);
  const Signal input = Interleave({capture}, {Signal(3 * kFrame, 0)});
  Signal output(3 * kFrame, 0x1111);
  PreProcBuffer buffer{0, 0, input.data()};
  EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, output.data()), c.expected);

  for (int i = 0; i < c.framesWritten * kFrame; ++i) {
    // The stand-in's output is the capture, round-tripped through float.
    const int s = capture[i];
    ASSERT_EQ(output[i], s < 0 ? s + 1 : s) << i;
  }
  for (int i = c.framesWritten * kFrame; i < 3 * kFrame; ++i) ASSERT_EQ(output[i], 0x1111) << i;

  handle->module = real;
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
}

INSTANTIATE_TEST_SUITE_P(
    Results, FrameLoopCodes,
    ::testing::Values(Case{"ModuleFailure", 25, 160, kFrame, 25 + 256 * 160, 2},
                      Case{"ModuleFailureWithoutOutput", 20, 0, kFrame, 20, 2},
                      Case{"ShortOutput", 0, 159, kFrame, 40704, 2},
                      // A module of 161-frame output: they do not fit the 160-frame host
                      // frame, so the first conversion fails (Recode answers 5).
                      Case{"OutputConversionFailure", 0, 161, 161,
                           static_cast<std::int32_t>(0xFAFA0005u), 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace preproc_test
