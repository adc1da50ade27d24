/*
 * Exercises how ProcessBuffers turns capture, reference and output buffers into a call of Process.
 * The tests build the buffers with Make, run them through a SpyModule and compare the returned
 * code, the spy's records and the output's fill. A result of 20 is a refusal made before Process
 * runs; otherwise the spy's own result comes back. A full output is treated differently by format:
 * 16-bit output is processed and then flagged, while float output is refused up front.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_module.h"
#include "sample_format/audio_buffer.h"
#include "sample_format/sample_format.h"

namespace tamvox {
namespace {

constexpr int kFrame = 160;

// Records what ProcessBuffers hands to Process and writes the capture,
// negated, as its output.
class SpyModule final : public IDualInputAudioModule {
 public:
  // The channel count must match the buffers whenever Process is expected to run, because it sets
  // how many samples are negated. A nonzero result lets a test see that the module's code is
  // passed through.
  explicit SpyModule(int channels, int result = 0) : channels_(channels), result_(result) {}
  ~SpyModule() override = default;

  int Process(const float* capture, const float* reference, float* output, int* count) override {
    ++calls;
    seenReference = reference;
    // Copied during the call, so a test can check the converted value without reading through the
    // stored pointer afterwards.
    firstReferenceSample = reference != nullptr ? reference[0] : 0.0f;
    for (int i = 0; i < kFrame * channels_; ++i) output[i] = -capture[i];
    *count = kFrame;
    return result_;
  }
  float GetLatency(bool) const override { return 0.0f; }
  void Release() override {}
  void Reset() override {}
  bool IsInitialized() const override { return true; }
  bool IsEnabled() const override { return true; }
  int GetInputFrameSize() const override { return kFrame; }
  int GetOutputFrameSize() const override { return kFrame; }
  int GetInputChannelCount() const override { return 0; }
  int GetOutputChannelCount() const override { return 0; }

  int calls = 0;
  const float* seenReference = nullptr;
  float firstReferenceSample = 0.0f;

 private:
  int channels_;
  int result_;
};

struct BufferRelease {
  void operator()(wave_io::AudioBuffer* buffer) const { wave_io::ReleaseAudioBuffer(buffer); }
};
using Buffer = std::unique_ptr<wave_io::AudioBuffer, BufferRelease>;

wave_io::SampleFormat Pcm16(std::uint16_t channels) {
  return {16000, channels, 2, 2, wave_io::kFormatTagPcm, true};
}
wave_io::SampleFormat Float32(std::uint16_t channels) {
  return {16000, channels, 4, 4, wave_io::kFormatTagFloat, true};
}

// Capacity and fill are in frames. The whole capacity is zeroed and fill is then set directly, so
// the frames counted as present are silence until a test writes samples.
Buffer Make(const wave_io::SampleFormat& format, std::uint64_t capacity, std::uint64_t fill) {
  Buffer buffer(wave_io::CreateAudioBuffer(format, capacity));
  std::memset(buffer->data, 0, wave_io::BytesPerFrame(format) * capacity);
  buffer->fill = fill;
  return buffer;
}

std::int16_t* Words(wave_io::AudioBuffer& buffer) {
  return reinterpret_cast<std::int16_t*>(buffer.data);
}
float* Floats(wave_io::AudioBuffer& buffer) {
  return reinterpret_cast<float*>(buffer.data);
}

TEST(ProcessBuffers, RefusesDisagreeingFormatsBeforeWriting) {
  struct Case {
    const char* name;
    wave_io::SampleFormat capture, reference, output;
  };
  // Differs from the capture format in sample rate alone, so a refusal of that case can only come
  // from comparing rates.
  wave_io::SampleFormat at48k = Pcm16(1);
  at48k.sampleRate = 48000;
  const Case cases[] = {
      {"StereoCaptureMonoReference", Pcm16(2), Pcm16(1), Pcm16(2)},
      {"OutputOtherChannelCount", Pcm16(1), Pcm16(1), Pcm16(2)},
      {"OutputFloat", Pcm16(1), Pcm16(1), Float32(1)},
      {"ReferenceOtherRate", Pcm16(1), at48k, Pcm16(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpyModule spy(1);
    Buffer capture = Make(c.capture, kFrame, kFrame);
    Buffer reference = Make(c.reference, kFrame, kFrame);
    // Empty and two frames long, so lack of room cannot be the cause of the refusal.
    Buffer output = Make(c.output, 2 * kFrame, 0);
    int count = -1;
    EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 20);
    EXPECT_EQ(spy.calls, 0);
    EXPECT_EQ(output->fill, 0u);
  }
}

TEST(ProcessBuffers, ActiveFlagsAreNotCompared) {
  SpyModule spy(1);
  wave_io::SampleFormat inactive = Pcm16(1);
  inactive.active = false;
  Buffer capture = Make(Pcm16(1), kFrame, kFrame);
  Buffer reference = Make(inactive, kFrame, 0);
  Buffer output = Make(Pcm16(1), kFrame, 0);
  int count = 0;
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 0);
  EXPECT_EQ(spy.calls, 1);
}

TEST(ProcessBuffers, NeedsOneWholeCaptureFrameAndConsumesNothing) {
  for (const wave_io::SampleFormat& format : {Pcm16(1), Float32(1)}) {
    SCOPED_TRACE(format.formatTag);
    SpyModule spy(1);
    Buffer reference = Make(format, kFrame, kFrame);
    Buffer output = Make(format, 2 * kFrame, 0);
    int count = -1;

    // One sample short: 159 of the 160 needed.
    Buffer short_capture = Make(format, kFrame, kFrame - 1);
    EXPECT_EQ(spy.ProcessBuffers(*short_capture, *reference, *output, &count), 20);
    EXPECT_EQ(spy.calls, 0);

    Buffer capture = Make(format, 2 * kFrame, 2 * kFrame);
    EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 0);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(count, kFrame);
    // Two frames were available and one was processed, yet the fill stays at 320. Dropping the
    // consumed frame is left to the caller.
    EXPECT_EQ(capture->fill, 2u * kFrame);
    EXPECT_EQ(output->fill, static_cast<std::uint64_t>(kFrame));
  }
}

TEST(ProcessBuffers, EmptyReferenceBecomesNull) {
  for (const wave_io::SampleFormat& format : {Pcm16(1), Float32(1)}) {
    SCOPED_TRACE(format.formatTag);
    SpyModule spy(1);
    Buffer capture = Make(format, kFrame, kFrame);
    Buffer reference = Make(format, kFrame, 0);
    Buffer output = Make(format, kFrame, 0);
    int count = 0;
    spy.ProcessBuffers(*capture, *reference, *output, &count);
    EXPECT_EQ(spy.seenReference, nullptr);

    reference->fill = kFrame;
    // The first call filled all 160 frames of the output. Without emptying it, the second call
    // would find no room for its frame.
    output->fill = 0;
    spy.ProcessBuffers(*capture, *reference, *output, &count);
    EXPECT_NE(spy.seenReference, nullptr);
  }
}

TEST(ProcessBuffers, ReferenceShorterThanAFrameIsRefused) {
  SpyModule spy(1);
  Buffer capture = Make(Float32(1), kFrame, kFrame);
  // Only a fill of zero counts as no reference; 159 frames are neither empty nor a whole frame, so
  // the call is refused instead of passing null.
  Buffer reference = Make(Float32(1), kFrame - 1, kFrame - 1);
  Buffer output = Make(Float32(1), kFrame, 0);
  int count = 0;
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 20);
  EXPECT_EQ(spy.calls, 0);
}

TEST(ProcessBuffers, SixteenBitOutputIsAppendedAfterARoundTrip) {
  SpyModule spy(1, 25);
  Buffer capture = Make(Pcm16(1), kFrame, kFrame);
  Buffer reference = Make(Pcm16(1), kFrame, kFrame);
  // Half full: the 160 held frames leave exactly enough room for one new frame.
  Buffer output = Make(Pcm16(1), 2 * kFrame, kFrame);
  // Covers zero, both signs and both ends of the 16-bit range. The samples already held make the
  // round trip through float as well, so -32768 is expected back as -32767 and -1 as 0, while
  // 32767 is unchanged.
  const std::int16_t held[] = {0, 1, -1, 32767, -32768, 1000, -1000};
  for (int i = 0; i < kFrame; ++i) {
    Words(*output)[i] = held[i % 7];
    // Runs from -8000 to 7900, so the negated output has both signs. At i = 81 the capture is 100,
    // the spy writes -100 and the buffer ends up holding -99.
    Words(*capture)[i] = static_cast<std::int16_t>(100 * (i - 80));
  }
  Words(*reference)[0] = 16384;
  int count = 0;
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 25);
  // 16384 / 32768 is exactly 0.5, so equality needs no tolerance.
  EXPECT_EQ(spy.firstReferenceSample, 0.5f);
  ASSERT_EQ(output->fill, 2u * kFrame);
  EXPECT_FALSE(output->failed);
  for (int i = 0; i < kFrame; ++i) {
    // Negative samples come back one step higher.
    const int was = held[i % 7];
    EXPECT_EQ(Words(*output)[i], was < 0 ? was + 1 : was) << i;
    // The spy negated the capture; the new frame went through float too.
    const int processed = -100 * (i - 80);
    EXPECT_EQ(Words(*output)[kFrame + i], processed < 0 ? processed + 1 : processed) << i;
  }
}

TEST(ProcessBuffers, SixteenBitOutputWithoutRoomEndsEmptyAndFlagged) {
  SpyModule spy(1, 25);
  Buffer capture = Make(Pcm16(1), kFrame, kFrame);
  Buffer reference = Make(Pcm16(1), kFrame, kFrame);
  Buffer output = Make(Pcm16(1), kFrame, kFrame);
  int count = 0;
  // The missing room does not show in the return value: Process has run and its 25 is returned. A
  // caller has to look at the failed flag, and the frames held before are gone.
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 25);
  EXPECT_EQ(spy.calls, 1);
  EXPECT_EQ(output->fill, 0u);
  EXPECT_TRUE(output->failed);
}

TEST(ProcessBuffers, FloatOutputIsAppendedInPlace) {
  SpyModule spy(2);
  Buffer capture = Make(Float32(2), kFrame, kFrame);
  Buffer reference = Make(Float32(2), kFrame, kFrame);
  Buffer output = Make(Float32(2), 2 * kFrame, kFrame);
  // Fill counts frames but this loop counts floats: 160 stereo frames are 320 values, which is why
  // the appended frame starts at index 2 * kFrame below.
  for (int i = 0; i < 2 * kFrame; ++i) {
    Floats(*capture)[i] = 0.001f * i;
    Floats(*output)[i] = 7.0f;
  }
  int count = 0;
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 0);
  EXPECT_EQ(output->fill, 2u * kFrame);
  for (int i = 0; i < 2 * kFrame; ++i) {
    EXPECT_EQ(Floats(*output)[i], 7.0f);
    // Exact comparison works because negating a float loses nothing and float output skips the
    // 16-bit round trip.
    EXPECT_EQ(Floats(*output)[2 * kFrame + i], -0.001f * i);
  }
}

TEST(ProcessBuffers, FloatOutputWithoutRoomIsRefused) {
  SpyModule spy(1);
  Buffer capture = Make(Float32(1), kFrame, kFrame);
  Buffer reference = Make(Float32(1), kFrame, kFrame);
  // Room for 159 more frames only; the area ends where ASan would notice.
  Buffer output = Make(Float32(1), kFrame, 1);
  int count = -1;
  EXPECT_EQ(spy.ProcessBuffers(*capture, *reference, *output, &count), 20);
  EXPECT_EQ(spy.calls, 0);
  // 1 + 160 exceeds the capacity of 160, and the refusal leaves the held frame in place, unlike
  // the 16-bit case.
  EXPECT_EQ(output->fill, 1u);
}

}  // namespace
}  // namespace tamvox
