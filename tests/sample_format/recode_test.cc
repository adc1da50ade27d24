/*
 * Checks sample conversion between PCM and float at each supported width, first by worked values,
 * then by the rules for whole areas: frame order, capacity, alignment, refusals and null areas.
 * Small helpers build formats and convert single samples, while target areas filled with kGuard
 * reveal writes that should not have happened. The last tests go through RecodeBuffer, which adds
 * the fill and failed state of AudioBuffer to the same conversion. Frame counts and capacities
 * passed to Recode count frames, not samples or bytes.
 */
#include "sample_format/recode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace wave_io {
namespace {

// Target areas are filled with this before a call; bytes that must stay unwritten are compared
// with it afterwards.
constexpr std::uint8_t kGuard = 0xA5;

// validBytes and containerBytes are both set to bytes, so tests where the two differ spell out
// their formats instead.
SampleFormat Pcm(std::uint16_t bytes, std::uint16_t channels = 1) {
  return {16000, channels, bytes, bytes, kFormatTagPcm, true};
}
SampleFormat Float(std::uint16_t bytes, std::uint16_t channels = 1) {
  return {16000, channels, bytes, bytes, kFormatTagFloat, true};
}

template <typename T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Copies the bytes out instead of casting the pointer, so the byte vector need not be aligned for
// T. The index counts whole samples of type T, and the caller must keep it inside the vector.
template <typename T>
T SampleAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

// An empty vector counts as untouched and gives true.
bool AllGuard(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) {
    if (b != kGuard) return false;
  }
  return true;
}

// Converts one sample of type In to type Out.
template <typename In, typename Out>
Out ConvertOne(const SampleFormat& in_format, In sample, const SampleFormat& out_format) {
  // The sizes of In and Out must equal the container sizes of the two formats, because Recode gets
  // just the addresses. A failed call is reported with EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  Out result{};
  EXPECT_EQ(Recode(in_format, 1, &sample, out_format, 1, &result), kRecodeOk);
  return result;
}

// The results are kept in 64 bits so that one table can hold the limits of all three widths,
// including -2^31.
struct FloatToPcmCase {
  double x;
  std::int64_t pcm8, pcm16, pcm32;  // from a single-precision source
};

// The sample is scaled by 2^(bits - 1), 0.5 is added, and the sum is clamped and truncated toward
// zero. For -0.5 in 8 bits that is -64 + 0.5 = -63.5, giving -63; for 0.00001 in 32 bits it is
// about 21474.84 + 0.5, giving 21475. NaN becomes 0.
TEST(RecodeFloatToPcm, WorkedValuesFromSinglePrecision) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const FloatToPcmCase cases[] = {
      {0.5, 64, 16384, 1073741824},
      {-0.5, -63, -16383, -1073741824},  // -2^30 + 0.5 rounds to -2^30
      {1.0, 127, 32767, 2147483647},
      // -2^31 + 0.5 rounds to -2^31 in single precision.
      {-1.0, -127, -32767, -2147483647 - 1},
      {2.0, 127, 32767, 2147483647},
      {-2.0, -128, -32768, -2147483647 - 1},
      {0.00001, 0, 0, 21475},
      {0.0, 0, 0, 0},
      {1e30, 127, 32767, 2147483647},
      {-1e30, -128, -32768, -2147483647 - 1},
      {kInf, 127, 32767, 2147483647},
      {-kInf, -128, -32768, -2147483647 - 1},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
  };
  for (const FloatToPcmCase& c : cases) {
    const float x = static_cast<float>(c.x);
    SCOPED_TRACE("x = " + std::to_string(c.x));
    // The outer parentheses stop the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ((ConvertOne<float, std::int8_t>(Float(4), x, Pcm(1))), c.pcm8);
    EXPECT_EQ((ConvertOne<float, std::int16_t>(Float(4), x, Pcm(2))), c.pcm16);
    EXPECT_EQ((ConvertOne<float, std::int32_t>(Float(4), x, Pcm(4))), c.pcm32);
  }
}

// The -1.0 case tells the two precisions apart: the table for single-precision sources expects
// -2147483648 for the same input.
TEST(RecodeFloatToPcm, DoubleSourceKeepsItsPrecision) {
  // In double precision -2^31 + 0.5 is exact and truncates toward zero.
  EXPECT_EQ((ConvertOne<double, std::int32_t>(Float(8), -1.0, Pcm(4))), -2147483647);
  EXPECT_EQ((ConvertOne<double, std::int32_t>(Float(8), 0.00001, Pcm(4))), 21475);
  EXPECT_EQ((ConvertOne<double, std::int16_t>(Float(8), -0.5, Pcm(2))), -16383);
  EXPECT_EQ((ConvertOne<double, std::int16_t>(Float(8), 1e300, Pcm(2))), 32767);
  EXPECT_EQ((ConvertOne<double, std::int16_t>(Float(8), -1e300, Pcm(2))), -32768);
  EXPECT_EQ((ConvertOne<double, std::int16_t>(Float(8), std::nan(""), Pcm(2))), 0);
  // 32767.5 / 32768 + 0.5 lands exactly on 32768: clamped, not wrapped.
  EXPECT_EQ((ConvertOne<double, std::int16_t>(Float(8), 32767.5 / 32768.0, Pcm(2))), 32767);
}

// The divisor is 2^(bits - 1), so the most negative sample gives exactly -1.0, while the largest
// 16-bit one gives 32767 / 32768 and stays below 1.0.
TEST(RecodePcmToFloat, FullScaleConvention) {
  EXPECT_EQ((ConvertOne<std::int16_t, float>(Pcm(2), -32768, Float(4))), -1.0f);
  EXPECT_EQ((ConvertOne<std::int16_t, float>(Pcm(2), 32767, Float(4))), 0.999969482421875f);
  EXPECT_EQ((ConvertOne<std::int16_t, float>(Pcm(2), -1, Float(4))), -0.000030517578125f);
  EXPECT_EQ((ConvertOne<std::int16_t, double>(Pcm(2), 16384, Float(8))), 0.5);
  // 8-bit PCM is signed: 0x80 is the most negative value.
  EXPECT_EQ((ConvertOne<std::uint8_t, float>(Pcm(1), 0x80, Float(4))), -1.0f);
  EXPECT_EQ((ConvertOne<std::int8_t, double>(Pcm(1), 1, Float(8))), 1.0 / 128.0);
  // The quotient is formed in double and rounded once: 2^31 - 1 rounds to
  // 1.0 in single precision but stays below 1.0 in double.
  EXPECT_EQ((ConvertOne<std::int32_t, float>(Pcm(4), 2147483647, Float(4))), 1.0f);
  EXPECT_EQ((ConvertOne<std::int32_t, double>(Pcm(4), 2147483647, Float(8))),
            2147483647.0 / 2147483648.0);
  EXPECT_EQ((ConvertOne<std::int32_t, float>(Pcm(4), -2147483647 - 1, Float(4))), -1.0f);
}

// The way back adds 0.5 and truncates toward zero, which is not symmetric: 5 becomes 5.5 and
// returns as 5, but -5 becomes -4.5 and returns as -4. Even -32768 comes back as -32767.
TEST(RecodePcmToFloat, SixteenBitRoundTripRaisesNegativesOneStep) {
  std::vector<std::int16_t> all(65536);
  for (int i = 0; i < 65536; ++i)
    all[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i - 32768);
  std::vector<float> floats(all.size());
  std::vector<std::int16_t> back(all.size());
  ASSERT_EQ(Recode(Pcm(2), all.size(), all.data(), Float(4), floats.size(), floats.data()),
            kRecodeOk);
  ASSERT_EQ(Recode(Float(4), floats.size(), floats.data(), Pcm(2), back.size(), back.data()),
            kRecodeOk);
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(floats[i], static_cast<float>(all[i]) / 32768.0f) << all[i];
    const int expected = all[i] < 0 ? all[i] + 1 : all[i];
    ASSERT_EQ(back[i], expected) << all[i];
  }
}

// Both values are signed 32-bit numbers whatever the sample width; in_bytes and out_bytes say how
// many of their low bytes the sample really takes.
struct PcmCase {
  std::uint16_t in_bytes;
  std::int32_t in;
  std::uint16_t out_bytes;
  std::int32_t out;
};

// One more byte multiplies by 256, so 127 becomes 32512. Narrowing drops the low bytes without
// rounding: 255 is 0x00FF and gives 0, while -1 is 0xFFFF and stays -1.
TEST(RecodePcmToPcm, WidenMultipliesNarrowKeepsHighBytes) {
  const PcmCase cases[] = {
      {1, -128, 2, -32768},
      {1, 127, 2, 32512},
      {1, -1, 4, -16777216},
      {1, 1, 4, 16777216},
      {2, -1, 1, -1},
      {2, 32767, 1, 127},
      {2, 255, 1, 0},
      {2, -32768, 1, -128},
      {2, -2, 4, -131072},
      {2, 0x1234, 4, 0x12340000},
      {4, 0x12345678, 2, 0x1234},
      {4, -1, 2, -1},
      {4, 0x0000FFFF, 2, 0},
      {4, 0x7FFFFFFF, 1, 127},
      {4, -2147483647 - 1, 1, -128},
  };
  for (const PcmCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_bytes) + " -> " + std::to_string(c.out_bytes) + ", " +
                 std::to_string(c.in));
    std::uint8_t in[4];
    std::memcpy(in, &c.in, c.in_bytes);  // little-endian low bytes
    // Eight bytes leave room behind even a four-byte result, so the byte just after the sample can
    // be checked below.
    std::vector<std::uint8_t> out(8, kGuard);
    ASSERT_EQ(Recode(Pcm(c.in_bytes), 1, in, Pcm(c.out_bytes), 1, out.data()), kRecodeOk);
    // Starts at zero because the copy fills just the low out_bytes bytes.
    std::int32_t value = 0;
    std::memcpy(&value, out.data(), c.out_bytes);
    // A one-byte result 0xFF is read as 255; moved up by 24 bits and back down with its sign, it
    // becomes -1.
    value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (32 - 8 * c.out_bytes)) >>
        (32 - 8 * c.out_bytes);  // sign-extend the written bytes
    EXPECT_EQ(value, c.out);
    EXPECT_EQ(out[c.out_bytes], kGuard);
  }
}

TEST(RecodeFloatToFloat, WidensExactlyAndNarrowsToNearest) {
  EXPECT_EQ((ConvertOne<float, double>(Float(4), 0.1f, Float(8))), static_cast<double>(0.1f));
  EXPECT_EQ((ConvertOne<double, float>(Float(8), 0.1, Float(4))), 0.1f);
  EXPECT_EQ((ConvertOne<double, float>(Float(8), 1.0 + 0x1p-24, Float(4))), 1.0f);  // tie to even
  // This value lies halfway between 1 + 2^-23 and 1 + 2^-22 and must go up, while the tie above
  // goes down. Together they rule out a conversion that simply truncates or rounds ties in one
  // fixed direction.
  EXPECT_EQ((ConvertOne<double, float>(Float(8), 1.0 + 0x1p-23 + 0x1p-24, Float(4))),
            1.0f + 0x1p-22f);
}

// Left samples are positive and right ones negative, so swapped channels would show at once.
TEST(Recode, InterleavedChannelsKeepTheirOrder) {
  const std::vector<std::int16_t> stereo{1, -2, 3, -4, 5, -6};
  std::vector<float> out(6);
  ASSERT_EQ(Recode(Pcm(2, 2), 3, stereo.data(), Float(4, 2), 3, out.data()), kRecodeOk);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], stereo[i] / 32768.0f);
}

// The target has room for 200 frames but the source holds 160, so 640 bytes are copied and the
// remaining 160 must keep the guard value.
TEST(Recode, IdenticalFormatsCopyExactlyTheSourceBytes) {
  std::vector<std::int16_t> in(2 * 160);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 37 - 5000);
  std::vector<std::uint8_t> out(2 * 2 * 200, kGuard);
  ASSERT_EQ(Recode(Pcm(2, 2), 160, in.data(), Pcm(2, 2), 200, out.data()), kRecodeOk);
  EXPECT_EQ(std::memcmp(out.data(), in.data(), 2 * 2 * 160), 0);
  EXPECT_TRUE(AllGuard({out.begin() + 2 * 2 * 160, out.end()}));
}

TEST(Recode, UnalignedAreasAreConverted) {
  // Both areas start one byte into their vectors, which puts the float and 16-bit samples at odd
  // addresses.
  std::vector<std::uint8_t> in(1 + 3 * 4);
  const float samples[3] = {0.5f, -0.25f, 1.0f};
  std::memcpy(in.data() + 1, samples, sizeof samples);
  std::vector<std::uint8_t> out(1 + 3 * 2, kGuard);
  ASSERT_EQ(Recode(Float(4), 3, in.data() + 1, Pcm(2), 3, out.data() + 1), kRecodeOk);
  // Dropping the leading byte puts the first sample at index 0 for SampleAt.
  std::vector<std::uint8_t> written(out.begin() + 1, out.end());
  EXPECT_EQ(SampleAt<std::int16_t>(written, 0), 16384);
  // -0.25 scales to -8192; adding 0.5 gives -8191.5, which truncates to -8191.
  EXPECT_EQ(SampleAt<std::int16_t>(written, 1), -8191);
  EXPECT_EQ(SampleAt<std::int16_t>(written, 2), 32767);
}

// The expected code may also be kRecodeOk: the table includes calls that succeed because there is
// nothing to convert.
struct RefusedCase {
  const char* name;
  SampleFormat source;
  std::uint64_t frames;
  SampleFormat target;
  std::uint64_t capacity;
  int expected;
};

// Parameterised cases print as their name.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RecodeRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Every refusal leaves the target untouched.
TEST_P(RecodeRefusedTest, WritesNothing) {
  const RefusedCase& c = GetParam();
  // Both areas could hold 200 frames of eight 8-byte channels, more than any row asks for, so a
  // conversion that should have been refused would land inside out and be noticed.
  const std::vector<std::uint8_t> in(8 * 8 * 200, 0x11);
  std::vector<std::uint8_t> out(8 * 8 * 200, kGuard);
  EXPECT_EQ(Recode(c.source, c.frames, in.data(), c.target, c.capacity, out.data()), c.expected);
  EXPECT_TRUE(AllGuard(out));
}

// Some rows fix the order of the checks. An inactive source with 2 frames and a capacity of 1 is
// refused although it has no samples to write, whereas the same source with enough capacity
// succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, RecodeRefusedTest,
    ::testing::Values(
        RefusedCase{
            "RateDiffers", Pcm(2), 160, {48000, 1, 4, 4, 3, true}, 160, kRecodeRateMismatch},
        RefusedCase{"MonoIntoStereo", Pcm(2, 1), 160, Float(4, 2), 160, kRecodeChannelMismatch},
        RefusedCase{"ThreeBytePcm",
                    {16000, 1, 3, 3, 1, true},
                    160,
                    Float(4),
                    160,
                    kRecodeUnsupportedFormat},
        RefusedCase{
            "TwoByteFloat", Pcm(2), 160, {16000, 1, 2, 2, 3, true}, 160, kRecodeUnsupportedFormat},
        RefusedCase{"Tag2", {16000, 1, 2, 2, 2, true}, 160, Pcm(2), 160, kRecodeUnsupportedFormat},
        RefusedCase{"Capacity159Of160", Pcm(2), 160, Float(4), 159, kRecodeTargetTooSmall},
        RefusedCase{"Capacity159Of160Copy", Pcm(2), 160, Pcm(2), 159, kRecodeTargetTooSmall},
        RefusedCase{"CapacityCheckedForInactiveSource",
                    {16000, 1, 2, 2, 1, false},
                    2,
                    Float(4),
                    1,
                    kRecodeTargetTooSmall},
        // An inactive target has no area: an active source cannot go into it.
        RefusedCase{"ActiveIntoInactiveCopy",
                    Pcm(2),
                    10,
                    {16000, 1, 2, 2, 1, false},
                    160,
                    kRecodeTargetTooSmall},
        RefusedCase{"ActiveIntoInactiveConvert",
                    Pcm(2),
                    10,
                    {16000, 1, 4, 4, 3, false},
                    160,
                    kRecodeTargetTooSmall},
        // Nothing to convert.
        RefusedCase{"ZeroFrames", Pcm(2), 0, Float(4), 0, kRecodeOk},
        RefusedCase{"ZeroFramesIntoInactive", Pcm(2), 0, {16000, 1, 2, 2, 1, false}, 0, kRecodeOk},
        RefusedCase{"InactiveSource", {16000, 1, 2, 2, 1, false}, 160, Float(4), 160, kRecodeOk}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The accepting side of the limit whose refusing side is the table's capacity of 159 for 160
// frames. Looking at the last sample shows that the conversion reached the end.
TEST(Recode, CapacityOfExactlyTheSourceFramesIsEnough) {
  std::vector<std::int16_t> in(160, 1000);
  std::vector<float> out(160);
  EXPECT_EQ(Recode(Pcm(2), 160, in.data(), Float(4), 160, out.data()), kRecodeOk);
  EXPECT_EQ(out[159], 1000 / 32768.0f);
}

// A null source or a null target is not an error here: the call reports success. The null-source
// call must leave out at its initial zero.
TEST(Recode, PcmToFloatWithNullAreaConvertsNothing) {
  std::int16_t in[4] = {1, 2, 3, 4};
  float out[4] = {};
  EXPECT_EQ(Recode(Pcm(2), 4, nullptr, Float(4), 4, out), kRecodeOk);
  EXPECT_EQ(Recode(Pcm(2), 4, in, Float(4), 4, nullptr), kRecodeOk);
  EXPECT_EQ(out[0], 0.0f);
}

// Same tag and container but different validBytes: the container is the
// layout, so the samples are copied unchanged.
TEST(Recode, DifferentValidBytesInEqualContainersCopy) {
  const struct {
    SampleFormat source, target;
  } cases[] = {
      {{16000, 2, 3, 4, 1, true}, {16000, 2, 4, 4, 1, true}},
      {{16000, 2, 1, 2, 1, true}, {16000, 2, 2, 2, 1, true}},
      {{16000, 2, 1, 1, 1, true}, {16000, 2, 2, 1, 1, true}},
      {{16000, 2, 2, 4, 3, true}, {16000, 2, 4, 4, 3, true}},
      {{16000, 2, 4, 8, 3, true}, {16000, 2, 8, 8, 3, true}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> in(c.source.containerBytes * 2 * 3);
    // The factor 11 is odd, so the bytes of these short areas all differ and a shifted or swapped
    // copy cannot match.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 11 + 1);
    std::vector<std::uint8_t> out(in.size() + 4, kGuard);
    ASSERT_EQ(Recode(c.source, 3, in.data(), c.target, 3, out.data()), kRecodeOk);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size()), 0) << c.source.containerBytes;
    EXPECT_TRUE(AllGuard({out.end() - 4, out.end()}));
  }
}

// Reading the source as single precision would take the low four bytes of the double -0.5, which
// are zero, and give 0. Read as a double it gives -16384 + 0.5, truncated to -16383.
TEST(Recode, FloatPrecisionFollowsTheContainer) {
  // validBytes 4 in an 8-byte container: the samples are doubles.
  const double in = -0.5;
  std::int16_t out = 0;
  ASSERT_EQ(Recode({16000, 1, 4, 8, 3, true}, 1, &in, Pcm(2), 1, &out), kRecodeOk);
  EXPECT_EQ(out, -16383);
}

// Before each call the target gets a different fill and the opposite flag, so matching values can
// only come from RecodeBuffer. The two rounds show that failed is both set and cleared.
TEST(RecodeBuffer, SuccessCarriesFillAndFailedFlag) {
  AudioBuffer* source = CreateAudioBuffer(Pcm(2, 2), 160);
  AudioBuffer* target = CreateAudioBuffer(Float(4, 2), 160);
  // Gives the conversion defined samples to read.
  std::memset(source->data, 0, 2 * 2 * 160);
  for (bool failed : {false, true}) {
    source->fill = 100;
    source->failed = failed;
    target->fill = 7;
    target->failed = !failed;
    EXPECT_EQ(RecodeBuffer(*source, *target), kRecodeOk);
    EXPECT_EQ(target->fill, 100u);
    EXPECT_EQ(target->failed, failed);
  }
  ReleaseAudioBuffer(source);
  ReleaseAudioBuffer(target);
}

// The target is one frame short. Its old fill of 5 must not survive, or a reader could take stale
// samples for a result; the samples themselves stay as they were.
TEST(RecodeBuffer, FailureEmptiesTargetAndKeepsItsData) {
  AudioBuffer* source = CreateAudioBuffer(Pcm(2), 160);
  AudioBuffer* target = CreateAudioBuffer(Float(4), 159);
  std::memset(target->data, kGuard, 4 * 159);
  source->fill = 160;
  target->fill = 5;
  EXPECT_EQ(RecodeBuffer(*source, *target), kRecodeTargetTooSmall);
  EXPECT_EQ(target->fill, 0u);
  EXPECT_TRUE(target->failed);
  // The pointers span the whole target area, 159 frames of 4 bytes, and must be read before the
  // buffer is released.
  EXPECT_TRUE(AllGuard({target->data, target->data + 4 * 159}));
  ReleaseAudioBuffer(source);
  ReleaseAudioBuffer(target);
}

TEST(RecodeException, Text) {
  EXPECT_STREQ(RecodeException().what(), "Recode: Something is wrong.");
}

}  // namespace
}  // namespace wave_io
