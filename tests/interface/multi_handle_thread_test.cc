// Separate handles on separate threads give the outputs the same streams
// give one after another. A small binary of its own, so a thread-sanitizer
// build can run just this.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "preproc_stream.h"
#include "tamvox/preproc.h"

namespace preproc_test {
namespace {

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
