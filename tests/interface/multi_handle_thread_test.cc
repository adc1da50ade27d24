// Separate handles on separate threads give the outputs the same streams
// give one after another. A small binary of its own, so a thread-sanitizer
// build can run just this.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "preproc_stream.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

namespace preproc_test {
namespace {

// A stream driven through the control functions as well: a preset before the
// first frame, the statistics after every frame, a reset halfway. Returns
// the output and the frame count the statistics end with.
std::pair<Signal, std::uint64_t> RunControlled(const Signal& input) {
  Stream stream(1, 1);
  PreProcHandle* handle = nullptr;
  EXPECT_EQ(TamvoxPreProcInitialize(&handle, &stream.desc), PreProcOk);
  if (handle == nullptr) return {};
  EXPECT_EQ(TamvoxPreProcSetPreset(handle, "default"), PreProcOk);
  const std::size_t frames = input.size() / 2 / kFrame;
  Signal output(frames * kFrame);
  TamvoxPreProcStatistics statistics{};
  for (std::size_t f = 0; f < frames; ++f) {
    if (f == frames / 2) {
      EXPECT_EQ(TamvoxPreProcReset(handle), PreProcOk);
    }
    PreProcBuffer buffer{0, 0, &input[f * 2 * kFrame]};
    EXPECT_EQ(TamvoxPreProcProcess(handle, &buffer, &output[f * kFrame]), PreProcOk);
    EXPECT_EQ(TamvoxPreProcGetStatistics(handle, &statistics, sizeof statistics), PreProcOk);
  }
  EXPECT_EQ(TamvoxPreProcRelease(handle), PreProcOk);
  return {output, statistics.frames};
}

// First in this binary: the threads' Initialize calls are also the first to
// build the process's preset table, at the same time.
TEST(MultiHandle, ControlCallsOnSeparateHandlesMatchSequentialRuns) {
  constexpr int kFrames = 40;
  constexpr int kStreams = 4;
  std::vector<Signal> inputs;
  for (int i = 0; i < kStreams; ++i) {
    const unsigned seed = 500 + 2 * static_cast<unsigned>(i);
    inputs.push_back(Interleave({Noise(kFrames * kFrame, seed, 6000)},
                                {Noise(kFrames * kFrame, seed + 1, 6000)}));
  }
  std::vector<std::pair<Signal, std::uint64_t>> threaded(kStreams);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] { threaded[i] = RunControlled(inputs[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    const auto sequential = RunControlled(inputs[i]);
    EXPECT_EQ(threaded[i].first, sequential.first);
    EXPECT_EQ(threaded[i].second, static_cast<std::uint64_t>(kFrames - kFrames / 2));
  }
}

struct StreamCase {
  int captureChannels;
  int referenceChannels;
  Signal input;
};

TEST(MultiHandle, ThreadsMatchSequentialRuns) {
  constexpr int kFrames = 60;
  std::vector<StreamCase> cases;
  // Ten capture channels in all: the handles together lock about 464 KiB,
  // within the 512 KiB the tests may count on.
  const int layouts[][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 4}, {1, 3}};
  unsigned seed = 900;
  for (const auto& layout : layouts) {
    std::vector<Signal> capture, reference;
    for (int c = 0; c < layout[0]; ++c) capture.push_back(Noise(kFrames * kFrame, seed++, 7000));
    for (int r = 0; r < layout[1]; ++r) reference.push_back(Noise(kFrames * kFrame, seed++, 7000));
    cases.push_back({layout[0], layout[1], Interleave(capture, reference)});
  }

  std::vector<Signal> sequential;
  for (const StreamCase& c : cases) {
    sequential.push_back(RunStream(c.captureChannels, c.referenceChannels, c.input));
  }

  // Each thread runs its stream twice so that the handles' lifetimes overlap
  // in different ways.
  std::vector<Signal> threaded(cases.size()), again(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      threaded[i] = RunStream(cases[i].captureChannels, cases[i].referenceChannels, cases[i].input);
      again[i] = RunStream(cases[i].captureChannels, cases[i].referenceChannels, cases[i].input, 3);
    });
  }
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(sequential[i].size(), static_cast<std::size_t>(kFrames * kFrame));
    EXPECT_EQ(threaded[i], sequential[i]);
    EXPECT_EQ(again[i], sequential[i]);
  }
}

}  // namespace
}  // namespace preproc_test
