/*
 * Checks the multi-channel canceller through its module interface: what creation accepts and
 * refuses, how channels are mixed and kept apart, and what is left behind when memory runs out.
 * The fixture owns one default tree from which each module is built, and its helpers turn
 * per-channel signals into interleaved buffers, push them through frame by frame and split the
 * result again. Many checks compare a module's output exactly with that of a simpler module fed an
 * equivalent signal, so no tolerance is involved. The failure test depends on the exact order and
 * number of locked allocations, which must be kept in step with the module.
 */
#include "modules/kea_aec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "module_fixtures.h"
#include "platform/locked_pages.h"

namespace tamvox {
namespace {

using testing::kFrame;
using testing::ModulePtr;
using Module = ModulePtr<KeaAEC>;
namespace seam = platform::testing;

// The test framework builds a new fixture for each test, so no tree is shared between tests.
// Modules are locals of the test bodies and are therefore released before the tree is destroyed.
class MultiChannel : public ::testing::Test {
 protected:
  Module Make(int capture, int reference) {
    KeaAEC* created = CreateKeaAEC(tree_.get(), capture, reference);
    // Fails the test (instead of crashing later) when, for example, the
    // locked-memory limit is too low for the channels asked for.
    if (created == nullptr) throw std::runtime_error("CreateKeaAEC returned null");
    // The creation call returns a raw pointer; from here the owning pointer disposes of the module
    // through Release.
    return Module(created);
  }

  // Runs interleaved capture and reference (frames × channels floats each)
  // through `module`; returns the interleaved output.
  static std::vector<float> Run(KeaAEC& module, const std::vector<float>& capture,
                                const std::vector<float>& reference, int frames) {
    const int c = module.GetInputChannelCount();
    // The reference channel count is derived from the buffer's length: 6400 floats over 20 frames
    // of 160 give 2 channels. The length must therefore be a whole multiple of the frames'
    // samples.
    const std::size_t r = reference.size() / (static_cast<std::size_t>(frames) * kFrame);
    std::vector<float> out(capture.size());
    for (int f = 0; f < frames; ++f) {
      int count = 0;
      EXPECT_EQ(module.Process(&capture[f * kFrame * c], &reference[f * kFrame * r],
                               &out[f * kFrame * c], &count),
                0);
      EXPECT_EQ(count, kFrame);
    }
    return out;
  }

  // Echo of `reference` with a gain, plus a little near-end noise.
  static std::vector<float> Echo(const std::vector<float>& reference, float gain, unsigned seed) {
    std::vector<float> out = testing::Noise(reference.size(), seed, 0.01f);
    // The echo arrives six samples late. Starting at 6 keeps the unsigned index n - 6 from
    // wrapping, so the first six samples hold noise alone.
    for (std::size_t n = 6; n < out.size(); ++n) out[n] += gain * reference[n - 6];
    return out;
  }

  // The first channel sets the length, so the others must be at least as long. Channels a and b
  // become a0, b0, a1, b1.
  static std::vector<float> Interleave(const std::vector<std::vector<float>>& channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
      for (const auto& channel : channels) out.push_back(channel[i]);
    }
    return out;
  }

  // Undoes the interleaving for one channel: with 2 channels and c = 1 it picks samples 1, 3, 5
  // and so on.
  static std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int c) {
    std::vector<float> out;
    for (std::size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
  }

  testing::TreePtr tree_ = testing::MakeTree();
};

TEST_F(MultiChannel, RefusesChannelCountsOutOfRange) {
  const long liveBefore = seam::live_locked_blocks();
  // Pairs of capture and reference counts. The first six break one limit while the other count is
  // a valid 1, so a missing check on either side shows up by itself.
  const int counts[][2] = {{0, 1}, {9, 1}, {1, 0}, {1, 9}, {-1, 1}, {1, -1}, {0, 0}, {9, 9}};
  for (const auto& count : counts) {
    EXPECT_EQ(CreateKeaAEC(tree_.get(), count[0], count[1]), nullptr)
        << count[0] << " x " << count[1];
  }
  EXPECT_EQ(seam::live_locked_blocks(), liveBefore);
}

TEST_F(MultiChannel, RefusesAMissingTreeOrOneOfAnotherType) {
  EXPECT_EQ(CreateKeaAEC(nullptr, 1, 1), nullptr);
  auto* other = new tunable::TunableModule(0, "AcousticEchoCanceler", "Aec", "on");
  EXPECT_EQ(CreateKeaAEC(other, 1, 1), nullptr);
  other->Destroy();
  // The name ends in a space, so a comparison that ignored trailing blanks or looked only at a
  // prefix would wrongly accept it.
  auto* similar = new tunable::TunableModule(255, "KeaAEC ", "default", "on");
  EXPECT_EQ(CreateKeaAEC(similar, 1, 1), nullptr);
  similar->Destroy();
}

TEST_F(MultiChannel, AcceptsEveryLayoutUpToEightByEight) {
  for (int c = 1; c <= 8; ++c) {
    for (int r = 1; r <= 8; ++r) {
      Module module = Make(c, r);
      ASSERT_NE(module, nullptr) << c << " x " << r;
      EXPECT_TRUE(module->IsInitialized());
    }
  }
}

TEST_F(MultiChannel, AnswersAfterCreation) {
  Module module = Make(4, 2);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->IsEnabled());
  EXPECT_EQ(module->GetInputChannelCount(), 4);
  EXPECT_EQ(module->GetOutputChannelCount(), 4);
  EXPECT_EQ(module->GetInputFrameSize(), 160);
  EXPECT_EQ(module->GetOutputFrameSize(), 160);
  EXPECT_EQ(module->GetLatency(true), 4.31f);
  EXPECT_EQ(module->GetLatency(false), 0.0f);
  const float* statistics = module->GetStatistics();
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(statistics[0], 0.0f);
  EXPECT_EQ(statistics[1], 0.0f);
}

TEST_F(MultiChannel, UnusedOperationsKeepTheirBaseAnswers) {
  Module multi = Make(1, 1);
  ModulePtr<KeaSingleChannelAEC> single(CreateKeaSingleChannelAEC(*tree_));
  IBaseAudioModule* modules[] = {multi.get(), single.get()};
  for (IBaseAudioModule* module : modules) {
    // The code is E_NOTIMPL, which is negative once cast to a signed 32-bit value. The data passed
    // in must come back unchanged.
    EXPECT_EQ(module->NotImplementedOperation(0, nullptr), static_cast<std::int32_t>(0x80004001u));
    int data = 5;
    EXPECT_EQ(module->NotImplementedOperation(12345u, &data),
              static_cast<std::int32_t>(0x80004001u));
    EXPECT_EQ(data, 5);
    EXPECT_EQ(module->ReservedOperation(), 0);
  }
}

TEST_F(MultiChannel, ReferenceChannelsAreMixedToOne) {
  constexpr int kFrames = 20;
  const std::vector<float> x = testing::Noise(kFrames * kFrame, 3);
  std::vector<float> minusX(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) minusX[i] = -x[i];
  const std::vector<float> silence(x.size(), 0.0f);
  const std::vector<float> capture = Echo(x, 0.5f, 4);

  struct Case {
    const char* name;
    std::vector<std::vector<float>> references;
    const std::vector<float>& equivalent;  // mono reference giving the same output
  };
  // The expected signals fit an average, not a sum: x and x give (x + x) / 2 = x, where a plain
  // sum would give 2x and a different output.
  const Case cases[] = {{"XAndMinusXCancel", {x, minusX}, silence},
                        {"TwoEqualChannelsAreOne", {x, x}, x},
                        {"FourEqualChannelsAreOne", {x, x, x, x}, x}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module mixed = Make(1, static_cast<int>(c.references.size()));
    Module mono = Make(1, 1);
    EXPECT_EQ(Run(*mixed, capture, Interleave(c.references), kFrames),
              Run(*mono, capture, c.equivalent, kFrames));
  }
}

TEST_F(MultiChannel, EachCaptureChannelHasItsOwnCancellerAndStatisticsAreAveraged) {
  constexpr int kFrames = 20;
  const std::vector<float> reference = testing::Noise(kFrames * kFrame, 11);
  const std::vector<float> a = Echo(reference, 0.5f, 12);
  const std::vector<float> b = Echo(reference, -0.3f, 13);

  Module both = Make(2, 1);
  Module onlyA = Make(1, 1);
  Module onlyB = Make(1, 1);
  const std::vector<float> out = Run(*both, Interleave({a, b}), reference, kFrames);
  EXPECT_EQ(Channel(out, 2, 0), Run(*onlyA, a, reference, kFrames));
  EXPECT_EQ(Channel(out, 2, 1), Run(*onlyB, b, reference, kFrames));

  const float* sa = onlyA->GetStatistics();
  const float* sb = onlyB->GetStatistics();
  const float* s = both->GetStatistics();
  // If both channels had the same statistic, the average would equal either one and the check
  // below could not tell averaging from copying.
  EXPECT_NE(sa[0], sb[0]);
  // The sum is formed in double and narrowed once at the end; adding in float could round
  // differently and break the exact comparison.
  EXPECT_EQ(s[0], static_cast<float>((static_cast<double>(sa[0]) + sb[0]) / 2));
  EXPECT_EQ(s[1], static_cast<float>((static_cast<double>(sa[1]) + sb[1]) / 2));
}

TEST_F(MultiChannel, SwitchedOffOrWithoutReferenceFramesPassThrough) {
  Module module = Make(2, 1);
  const std::vector<float> capture = testing::Noise(2 * kFrame, 21);
  const std::vector<float> reference = testing::Noise(kFrame, 22);
  std::vector<float> out(capture.size());
  int count = -1;

  // A null reference is not an error: the capture is copied out and a full frame is still
  // reported.
  EXPECT_EQ(module->Process(capture.data(), nullptr, out.data(), &count), 0);
  EXPECT_EQ(count, kFrame);
  EXPECT_EQ(out, capture);

  std::vector<std::int16_t> block = testing::DefaultBlock();
  block[2] = 0;
  ASSERT_EQ(module->SetParameters(block.data(), 646), 0);
  EXPECT_FALSE(module->IsEnabled());
  // The buffer still holds the capture from the call before, so without clearing it a call that
  // wrote nothing would pass.
  std::fill(out.begin(), out.end(), 0.0f);
  EXPECT_EQ(module->Process(capture.data(), reference.data(), out.data(), &count), 0);
  EXPECT_EQ(out, capture);

  // Any of the values 1 and 3 would do for "on" only if non-zero is what counts; here 3 must
  // enable the module again.
  block[2] = 3;
  ASSERT_EQ(module->SetParameters(block.data(), 646), 0);
  EXPECT_TRUE(module->IsEnabled());
}

TEST_F(MultiChannel, SetParametersPassesTheChannelsAnswerOn) {
  Module module = Make(3, 1);
  std::vector<std::int16_t> block = testing::DefaultBlock();
  block[1] = 640;
  EXPECT_EQ(module->SetParameters(block.data(), 646), 34);
  // The block still carries the 640 that gave 34 above, so the answer 20 shows that a length one
  // byte short is reported first.
  EXPECT_EQ(module->SetParameters(block.data(), 645), 20);
  EXPECT_TRUE(module->IsEnabled());
}

TEST_F(MultiChannel, NullFramesAreRefused) {
  Module module = Make(1, 1);
  std::vector<float> frame(kFrame);
  int count = -1;
  EXPECT_EQ(module->Process(nullptr, frame.data(), frame.data(), &count), 20);
  // The count started at -1, so the 0 proves that a refused call still writes it.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(module->Process(frame.data(), frame.data(), nullptr, &count), 20);
  EXPECT_EQ(module->Process(frame.data(), frame.data(), frame.data(), nullptr), 20);
}

// Every locked block of a 3-channel module with two references, one after
// another, made to fail: the object's, the channels' own blocks and the
// reference frames raise std::bad_alloc, the engine blocks and separate
// mode's filters leave the module uninitialised (null result). Either way
// nothing stays allocated.
TEST_F(MultiChannel, FailedLockedAllocationsLeaveNothingBehind) {
  constexpr int kChannels = 3;
  constexpr int kReferences = 2;
  // With three channels this is 1 + 3 * 7 = 22, which puts the reference frames at block 23 and
  // the six filters at 24 to 29.
  constexpr int kChannelBlocks = 1 + kChannels * 7;  // object, then per channel: object + 6 engine
  constexpr int kFramesBlock = kChannelBlocks + 1;
  constexpr int kBlocks = kFramesBlock + kChannels * kReferences;  // then the filters
  const long liveBefore = seam::live_locked_blocks();
  {
    Module module = Make(kChannels, kReferences);
    ASSERT_NE(module, nullptr);
    // Ties the constants to the real number of allocations. If the module gains or loses a block,
    // this fails and the positions used in the loop below must be worked out again.
    EXPECT_EQ(seam::live_locked_blocks() - liveBefore, kBlocks);
  }
  for (int n = 1; n <= kBlocks; ++n) {
    SCOPED_TRACE(n);
    seam::fail_locked_allocation_at(static_cast<unsigned long>(n));
    // True for n = 1, 2, 9, 16 and 23: the module's object, the three channels' objects and the
    // reference frames. The remaining positions must give a null result instead of an exception.
    const bool objectBlock =
        n == 1 || (n <= kChannelBlocks && (n - 2) % 7 == 0) || n == kFramesBlock;
    if (objectBlock) {
      EXPECT_THROW(CreateKeaAEC(tree_.get(), kChannels, kReferences), std::bad_alloc);
    } else {
      EXPECT_EQ(CreateKeaAEC(tree_.get(), kChannels, kReferences), nullptr);
    }
    // Zero switches the forced failure off before the next round arms its own.
    seam::fail_locked_allocation_at(0);
    EXPECT_EQ(seam::live_locked_blocks(), liveBefore);
  }
}

}  // namespace
}  // namespace tamvox
