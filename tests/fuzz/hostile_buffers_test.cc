// Audio buffers that cannot hold what the canceller reads and writes, handed
// to ProcessBuffers of both cancellers: a layout without channels, a fill
// beyond the capacity (capture, reference or output), float buffers whose samples are not single
// floats, a reference with another channel count than the canceller mixes. Each is refused with 20
// before anything is read; the engine's blocks and the buffers are heap blocks here, so the address
// sanitizer would report any access past them. Kept from the parameter-block fuzzer's findings.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "modules/kea_aec.h"
#include "modules/kea_single_channel_aec.h"
#include "modules/module_fixtures.h"
#include "sample_format/audio_buffer.h"

namespace tamvox::testing {
namespace {

struct BufferRelease {
  void operator()(wave_io::AudioBuffer* buffer) const { wave_io::ReleaseAudioBuffer(buffer); }
};
using Buffer = std::unique_ptr<wave_io::AudioBuffer, BufferRelease>;

struct Buffers {
  Buffer capture, reference, output;
};

// Three buffers of one frame each in `format`, capture and reference full.
Buffers MakeBuffers(const wave_io::SampleFormat& format) {
  Buffers b{Buffer(wave_io::CreateAudioBuffer(format, kFrame)),
            Buffer(wave_io::CreateAudioBuffer(format, kFrame)),
            Buffer(wave_io::CreateAudioBuffer(format, kFrame))};
  for (wave_io::AudioBuffer* buffer : {b.capture.get(), b.reference.get(), b.output.get()}) {
    std::fill(buffer->data, buffer->data + wave_io::BytesPerFrame(format) * kFrame, 0);
  }
  b.capture->fill = kFrame;
  b.reference->fill = kFrame;
  return b;
}

constexpr wave_io::SampleFormat kPcm16{16000, 1, 2, 2, wave_io::kFormatTagPcm, true};
constexpr wave_io::SampleFormat kFloat{16000, 1, 4, 4, wave_io::kFormatTagFloat, true};

wave_io::SampleFormat With(wave_io::SampleFormat format,
                           const std::function<void(wave_io::SampleFormat&)>& change) {
  change(format);
  return format;
}

struct HostileCase {
  const char* name;
  wave_io::SampleFormat format;
  std::function<void(Buffers&)> spoil;  // applied after the buffers are made
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<HostileCase>& Cases() {
  static const std::vector<HostileCase> cases = {
      {"PcmWithoutChannels", With(kPcm16, [](auto& f) { f.channels = 0; }), [](Buffers&) {}},
      {"FloatWithoutChannels", With(kFloat, [](auto& f) { f.channels = 0; }), [](Buffers&) {}},
      {"PcmCaptureFillBeyondCapacity", kPcm16,
       [](Buffers& b) {
         b.capture = Buffer(wave_io::CreateAudioBuffer(kPcm16, 1)), b.capture->fill = kFrame;
       }},
      {"FloatCaptureFillBeyondCapacity", kFloat,
       [](Buffers& b) {
         b.capture = Buffer(wave_io::CreateAudioBuffer(kFloat, 1)), b.capture->fill = kFrame;
       }},
      {"FloatReferenceFillBeyondCapacity", kFloat,
       [](Buffers& b) {
         b.reference = Buffer(wave_io::CreateAudioBuffer(kFloat, 1)), b.reference->fill = kFrame;
       }},
      {"PcmOutputFillBeyondCapacity", kPcm16,
       [](Buffers& b) {
         b.output = Buffer(wave_io::CreateAudioBuffer(kPcm16, 1)), b.output->fill = kFrame;
       }},
      {"FloatTagTwoByteSamples", With(kFloat, [](auto& f) { f.containerBytes = f.validBytes = 2; }),
       [](Buffers&) {}},
      {"FloatTagOneByteSamples", With(kFloat, [](auto& f) { f.containerBytes = f.validBytes = 1; }),
       [](Buffers&) {}},
      {"FloatTagEightByteSamples",
       With(kFloat, [](auto& f) { f.containerBytes = f.validBytes = 8; }), [](Buffers&) {}},
  };
  return cases;
}

class HostileBuffers : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileBuffers, SingleChannelRefuses) {
  const TreePtr tree = MakeTree();
  ModulePtr<KeaSingleChannelAEC> channel(CreateKeaSingleChannelAEC(*tree));
  Buffers b = MakeBuffers(GetParam().format);
  GetParam().spoil(b);
  int count = -1;
  const std::uint64_t fillBefore = b.output->fill;
  EXPECT_EQ(channel->ProcessBuffers(*b.capture, *b.reference, *b.output, &count), 20);
  EXPECT_EQ(b.output->fill, fillBefore);
}

TEST_P(HostileBuffers, MultiChannelRefuses) {
  const TreePtr tree = MakeTree();
  ModulePtr<KeaAEC> module(CreateKeaAEC(tree.get(), 1, 1));
  ASSERT_NE(module, nullptr);
  Buffers b = MakeBuffers(GetParam().format);
  GetParam().spoil(b);
  int count = -1;
  const std::uint64_t fillBefore = b.output->fill;
  EXPECT_EQ(module->ProcessBuffers(*b.capture, *b.reference, *b.output, &count), 20);
  EXPECT_EQ(b.output->fill, fillBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileBuffers, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffers carry the reference in the capture's layout; a canceller that
// mixes another number of reference channels would read past them.
TEST(HostileBuffers, ReferenceOfAnotherChannelCountIsRefused) {
  const TreePtr tree = MakeTree();
  for (const wave_io::SampleFormat& format : {kPcm16, kFloat}) {
    for (const int references : {2, 8}) {
      ModulePtr<KeaAEC> module(CreateKeaAEC(tree.get(), 1, references));
      ASSERT_NE(module, nullptr);
      Buffers b = MakeBuffers(format);
      int count = -1;
      EXPECT_EQ(module->ProcessBuffers(*b.capture, *b.reference, *b.output, &count), 20)
          << references << " reference channels";
      // Without a reference the frame passes through as before.
      b.reference->fill = 0;
      EXPECT_EQ(module->ProcessBuffers(*b.capture, *b.reference, *b.output, &count), 0);
      EXPECT_EQ(b.output->fill, static_cast<std::uint64_t>(kFrame));
    }
  }
}

// The buffers that fit are still processed: one frame appended.
TEST(HostileBuffers, FittingBuffersAreProcessed) {
  const TreePtr tree = MakeTree();
  for (const wave_io::SampleFormat& format : {kPcm16, kFloat}) {
    ModulePtr<KeaSingleChannelAEC> channel(CreateKeaSingleChannelAEC(*tree));
    Buffers b = MakeBuffers(format);
    int count = -1;
    EXPECT_EQ(channel->ProcessBuffers(*b.capture, *b.reference, *b.output, &count), 0);
    EXPECT_EQ(count, kFrame);
    EXPECT_EQ(b.output->fill, static_cast<std::uint64_t>(kFrame));
  }
}

}  // namespace
}  // namespace tamvox::testing
