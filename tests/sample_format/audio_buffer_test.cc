/*
 * Pins down the life of an AudioBuffer: creation records the format and capacity, starts with fill
 * 0 and failed false, and gives a non-null area even when it holds no bytes. The tests pair each
 * successful creation with ReleaseAudioBuffer, which must also accept null.
 */
#include "sample_format/audio_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace wave_io {
namespace {

TEST(AudioBuffer, CreateCopiesFormatAndReservesFrames) {
  const SampleFormat format{16000, 3, 4, 4, 3, true};
  AudioBuffer* buffer = CreateAudioBuffer(format, 160);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->format.sampleRate, 16000u);
  EXPECT_EQ(buffer->format.channels, 3u);
  EXPECT_EQ(buffer->format.formatTag, 3u);
  EXPECT_TRUE(buffer->format.active);
  EXPECT_EQ(buffer->capacity, 160u);
  EXPECT_EQ(buffer->fill, 0u);
  EXPECT_FALSE(buffer->failed);
  ASSERT_NE(buffer->data, nullptr);
  // The whole area is writable (AddressSanitizer checks the bound).
  std::memset(buffer->data, 0x5a, 4 * 3 * 160);
  ReleaseAudioBuffer(buffer);
}

TEST(AudioBuffer, InactiveFormatGetsEmptyNonNullArea) {
  for (std::uint64_t capacity : {0u, 1u, 160u, 1000000u}) {
    // An inactive format takes no bytes per frame, yet the requested capacity is still recorded.
    AudioBuffer* buffer = CreateAudioBuffer({16000, 2, 2, 2, 1, false}, capacity);
    EXPECT_NE(buffer->data, nullptr) << capacity;
    EXPECT_EQ(buffer->capacity, capacity);
    ReleaseAudioBuffer(buffer);
  }
}

TEST(AudioBuffer, ZeroCapacityIsNonNull) {
  AudioBuffer* buffer = CreateAudioBuffer({16000, 1, 2, 2, 1, true}, 0);
  EXPECT_NE(buffer->data, nullptr);
  ReleaseAudioBuffer(buffer);
}

TEST(AudioBuffer, OverflowingSizeThrowsBadAlloc) {
  // This is 2^63 - 1 frames of 8 * 4 = 32 bytes, a size that 64 bits cannot hold, so creation must
  // throw.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
  EXPECT_THROW(CreateAudioBuffer({16000, 8, 4, 4, 3, true}, huge), std::bad_alloc);
}

TEST(AudioBuffer, ReleaseOfNullIsIgnored) {
  ReleaseAudioBuffer(nullptr);
}

}  // namespace
}  // namespace wave_io
