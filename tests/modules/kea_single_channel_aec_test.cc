/*
 * Drives a single-channel echo canceller through its public calls and checks its return codes, its
 * pass-through and the effect of parameter blocks. The fixture synthesises one reference and a
 * capture that echoes it, and Run pushes a range of those frames through a channel. Several tests
 * compare a channel's output sample for sample with that of a fresh or untouched channel, which
 * relies on equal input giving equal output. Parameter tests edit block_ and hand it to
 * SetParameters; the last tests supply the reference through a ReferenceProvider.
 */
#include "modules/kea_single_channel_aec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "module_fixtures.h"

namespace tamvox {
namespace {

using testing::kBlockWords;
using testing::kFrame;
using testing::ModulePtr;
using Channel = ModulePtr<KeaSingleChannelAEC>;

// Block word 4 holds nr_coeffs_real, the filter length of band 0.
constexpr std::size_t kBand0LengthWord = 4;
// Word 2 follows the record's id and length words; 0 there turns the canceller off, 3 turns it on.
constexpr std::size_t kSwitchWord = 2;

class SingleChannel : public ::testing::Test {
 protected:
  static constexpr int kFrames = 30;

  SingleChannel()
      : tree_(testing::MakeTree()),
        reference_(testing::Noise(kFrames * kFrame, 7)),
        capture_(kFrames * kFrame, 0.0f) {
    // Capture: the reference through a short echo path, plus a little noise.
    const std::vector<float> near = testing::Noise(kFrames * kFrame, 8, 0.01f);
    for (std::size_t n = 0; n < capture_.size(); ++n) {
      // The index is unsigned, so the first samples need the guard: n - 5 at n = 3 would wrap to a
      // huge value.
      const float d1 = n >= 5 ? reference_[n - 5] : 0.0f;
      const float d2 = n >= 9 ? reference_[n - 9] : 0.0f;
      capture_[n] = 0.5f * d1 - 0.25f * d2 + near[n];
    }
  }

  Channel MakeChannel() { return Channel(CreateKeaSingleChannelAEC(*tree_)); }

  // Output of frames [first, last) run through `channel`.
  std::vector<float> Run(KeaSingleChannelAEC& channel, int first, int last) {
    // The channel keeps its state between calls, so Run(0, 10) followed by Run(10, 30) is one
    // continuous stream. `last` may not exceed kFrames, or the frame pointers leave the vectors.
    std::vector<float> out;
    std::vector<float> frame(kFrame);
    for (int f = first; f < last; ++f) {
      // Starts at a value Process should never report, so a count left unwritten fails the check
      // below.
      int count = -1;
      EXPECT_EQ(
          channel.Process(&capture_[f * kFrame], &reference_[f * kFrame], frame.data(), &count), 0);
      EXPECT_EQ(count, kFrame);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  }

  std::vector<float> CaptureFrames(int first, int last) const {
    return {capture_.begin() + first * kFrame, capture_.begin() + last * kFrame};
  }

  testing::TreePtr tree_;
  std::vector<float> reference_;
  std::vector<float> capture_;
  std::vector<std::int16_t> block_ = testing::DefaultBlock();
};

TEST_F(SingleChannel, DefaultTreeGivesAnEnabledChannel) {
  Channel channel = MakeChannel();
  EXPECT_TRUE(channel->IsInitialized());
  EXPECT_TRUE(channel->IsEnabled());
  EXPECT_EQ(channel->GetInputFrameSize(), 160);
  EXPECT_EQ(channel->GetOutputFrameSize(), 160);
  EXPECT_EQ(channel->GetInputChannelCount(), 0);
  EXPECT_EQ(channel->GetOutputChannelCount(), 0);
  EXPECT_NE(channel->GetStatistics(), nullptr);
}

TEST_F(SingleChannel, LatencyIsTheFilterbankDelayWhenEnabledAndAskedFor) {
  Channel channel = MakeChannel();
  EXPECT_EQ(channel->GetLatency(true), 4.31f);
  EXPECT_EQ(channel->GetLatency(false), 0.0f);
  block_[kSwitchWord] = 0;
  ASSERT_EQ(channel->SetParameters(block_.data(), 646), 0);
  EXPECT_EQ(channel->GetLatency(true), 0.0f);
}

TEST_F(SingleChannel, SetParametersRefusesNullAndWrongSizes) {
  Channel channel = MakeChannel();
  EXPECT_EQ(channel->SetParameters(nullptr, 646), 20);
  // 645 and 647 are one byte off, 644 and 648 one word, 1292 is two whole blocks. The larger sizes
  // claim more than block_ holds, so they must be refused on the size alone.
  for (std::uint64_t size : {0u, 644u, 645u, 647u, 648u, 1292u}) {
    EXPECT_EQ(channel->SetParameters(block_.data(), size), 20) << size;
  }
  EXPECT_EQ(channel->SetParameters(block_.data(), 646), 0);
}

TEST_F(SingleChannel, BadLengthWordIsReportedAndChangesNothing) {
  Channel changed = MakeChannel();
  Channel untouched = MakeChannel();
  const std::vector<float> first = Run(*changed, 0, 10);
  // Both channels must agree before the bad block arrives, otherwise the comparison at the end
  // would prove nothing.
  ASSERT_EQ(Run(*untouched, 0, 10), first);

  // Would switch the canceller off and reset it, were the record accepted.
  block_[1] = 640;
  block_[kSwitchWord] = 0;
  // 640 bytes are 320 payload words where the canceller record needs 321, hence its error 34.
  EXPECT_EQ(changed->SetParameters(block_.data(), 646), 34);
  EXPECT_TRUE(changed->IsEnabled());
  // Both engines have ten frames of history here, so a reset or a changed setting would show up in
  // the remaining twenty.
  EXPECT_EQ(Run(*changed, 10, kFrames), Run(*untouched, 10, kFrames));
}

TEST_F(SingleChannel, SwitchedOffPassesThroughAndSwitchedOnStartsAfresh) {
  Channel channel = MakeChannel();
  Run(*channel, 0, 10);

  block_[kSwitchWord] = 0;
  ASSERT_EQ(channel->SetParameters(block_.data(), 646), 0);
  EXPECT_FALSE(channel->IsEnabled());
  EXPECT_EQ(Run(*channel, 10, 12), CaptureFrames(10, 12));
  std::vector<float> out(kFrame);
  int count = 0;
  // A missing reference is reported as 25 even while the canceller is off, and a full frame is
  // still counted.
  EXPECT_EQ(channel->Process(&capture_[0], nullptr, out.data(), &count), 25);
  EXPECT_EQ(count, kFrame);
  EXPECT_EQ(channel->RunEngine(), 23);

  // On again: the engine restarts from its reset state, so the channel now
  // behaves like a new one fed the same frames.
  block_[kSwitchWord] = 3;
  ASSERT_EQ(channel->SetParameters(block_.data(), 646), 0);
  EXPECT_TRUE(channel->IsEnabled());
  Channel fresh = MakeChannel();
  EXPECT_EQ(Run(*channel, 0, 10), Run(*fresh, 0, 10));
}

TEST_F(SingleChannel, EnginePartOfTheBlockIsApplied) {
  Channel channel = MakeChannel();
  Channel fresh = MakeChannel();
  const std::vector<float> defaults = Run(*fresh, 0, 20);

  block_[kBand0LengthWord] = 20;
  ASSERT_EQ(channel->SetParameters(block_.data(), 646), 0);
  // The shorter filter must alter the output, which shows that words behind the switch reach the
  // engine.
  EXPECT_NE(Run(*channel, 0, 20), defaults);

  ASSERT_EQ(channel->SetParameters(testing::DefaultBlock().data(), 646), 0);
  // The channel has already run 20 frames with other settings, so matching a new channel also
  // shows that an accepted block restarts the engine.
  EXPECT_EQ(Run(*channel, 0, 20), defaults);
}

TEST_F(SingleChannel, RecordsRunningPastTheBlockStopTheParse) {
  // Padding records (id 26) are three words and consume two payload words,
  // so a block of them ends before the 321 payload words are used up.
  std::vector<std::int16_t> padding(kBlockWords, 0);
  for (std::size_t i = 0; i < kBlockWords; i += 3) padding[i] = 26;
  std::vector<std::int16_t> cancellerAtTheEnd = padding;
  // 321 is 107 * 3, so the padding records lead the parser exactly to this word and it is read as
  // an id. Only the length word follows it in the block.
  cancellerAtTheEnd[321] = 47;  // its payload would follow the block
  cancellerAtTheEnd[322] = 642;
  std::vector<std::int16_t> longRecord(kBlockWords, 0);
  longRecord[0] = 111;  // a known id whose 598 payload words do not fit
  // 1196 / 2 = 598 is the right length for id 111, so the length check passes and only the end of
  // the block, 321 words after the header, can stop the record.
  longRecord[1] = 1196;

  struct Case {
    const char* name;
    const std::vector<std::int16_t>& words;
    int result;
  };
  const Case cases[] = {{"LengthWordPointsPastTheEnd", longRecord, 33},
                        {"CancellerHeaderInTheLastWords", cancellerAtTheEnd, 34},
                        {"PaddingUpToTheEnd", padding, 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel channel = MakeChannel();
    // The block ends at an inaccessible page: a read past it faults.
    testing::GuardedBlock block(646);
    std::memcpy(block.data(), c.words.data(), 646);
    EXPECT_EQ(channel->SetParameters(block.words(), 646), c.result);
    EXPECT_TRUE(channel->IsEnabled());
  }
}

TEST_F(SingleChannel, NullFramesAreRefusedAndAMissingReferencePassesThrough) {
  Channel channel = MakeChannel();
  // The 9.0f fill shows whether a refused call wrote to the output.
  std::vector<float> out(kFrame, 9.0f);
  int count = -1;
  EXPECT_EQ(channel->Process(nullptr, &reference_[0], out.data(), &count), 20);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(channel->Process(&capture_[0], &reference_[0], nullptr, &count), 20);
  EXPECT_EQ(channel->Process(&capture_[0], &reference_[0], out.data(), nullptr), 20);
  EXPECT_EQ(out, std::vector<float>(kFrame, 9.0f));
  EXPECT_EQ(channel->Process(&capture_[0], nullptr, out.data(), &count), 25);
  EXPECT_EQ(count, kFrame);
  EXPECT_EQ(out, CaptureFrames(0, 1));
}

// Gives the same two answers for its whole life. It does not own the frame, which must outlive it.
class FixedProvider final : public ReferenceProvider {
 public:
  FixedProvider(bool processing, const float* frame) : processing_(processing), frame_(frame) {}
  bool HasProcessingState() const override { return processing_; }
  const float* GetReferenceFrame() const override { return frame_; }

 private:
  bool processing_;
  const float* frame_;
};

TEST_F(SingleChannel, ProcessingProviderSuppliesTheReference) {
  const std::vector<float> unrelated = testing::Noise(kFrame, 99);
  Channel channel = MakeChannel();
  Channel direct = MakeChannel();
  std::vector<float> viaProvider;
  std::vector<float> frame(kFrame);
  for (int f = 0; f < 10; ++f) {
    FixedProvider provider(true, &reference_[f * kFrame]);
    // The provider lives for one iteration only, so a new one is registered before each Process
    // call. The unrelated noise passed as the reference argument would spoil the match with
    // `direct` if it were used.
    channel->SetReferenceProvider(&provider);
    int count = 0;
    ASSERT_EQ(channel->Process(&capture_[f * kFrame], unrelated.data(), frame.data(), &count), 0);
    EXPECT_TRUE(channel->UsesExternalReference());
    viaProvider.insert(viaProvider.end(), frame.begin(), frame.end());
  }
  // The last provider died with the loop, so its pointer is withdrawn from the channel.
  channel->SetReferenceProvider(nullptr);
  EXPECT_EQ(viaProvider, Run(*direct, 0, 10));
}

TEST_F(SingleChannel, ProviderWithoutAFrameOrWithoutStateDecidesAsDocumented) {
  Channel channel = MakeChannel();
  std::vector<float> out(kFrame);
  int count = 0;

  FixedProvider noFrame(true, nullptr);
  channel->SetReferenceProvider(&noFrame);
  // The valid reference argument is no fallback here: a provider that reports processing state but
  // has no frame leads to pass-through, still with result 0.
  EXPECT_EQ(channel->Process(&capture_[0], &reference_[0], out.data(), &count), 0);
  EXPECT_EQ(out, CaptureFrames(0, 1));  // cannot run: passed through

  FixedProvider idle(false, &reference_[0]);
  channel->SetReferenceProvider(&idle);
  Channel direct = MakeChannel();
  // The idle provider would repeat frame 0, so equal output over five frames shows the argument
  // was used. It also shows that the earlier pass-through left the engine in its starting state.
  EXPECT_EQ(Run(*channel, 0, 5), Run(*direct, 0, 5));
  EXPECT_FALSE(channel->UsesExternalReference());
}

}  // namespace
}  // namespace tamvox
