/*
 * Checks which pairs of formats can be converted and how many bytes one frame takes.
 * CompareFormats is driven by a table in which 0 means compatible, 1 a different rate, 2 different
 * channel counts and 3 an unsupported layout on either side. BytesPerFrame is checked directly,
 * including its zero for inactive formats.
 */
#include "sample_format/sample_format.h"

#include <gtest/gtest.h>

#include <ostream>

namespace wave_io {
namespace {

// The last three numbers are validBytes, containerBytes and formatTag; here 1 marks PCM and 3
// marks float.
constexpr SampleFormat Pcm16(std::uint16_t channels = 1) {
  return {16000, channels, 2, 2, 1, true};
}
constexpr SampleFormat Float32(std::uint16_t channels = 1) {
  return {16000, channels, 4, 4, 3, true};
}

struct CompareCase {
  const char* name;
  SampleFormat source;
  SampleFormat target;
  int expected;
};

// Parameterised cases print as their name.
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

class CompareFormatsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareFormatsTest, Result) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareFormats(c.source, c.target), c.expected);
}

// RateBeforeChannels differs in both rate and channels and expects 1, so the rate is judged first.
// The active flag and validBytes may differ without making the formats incompatible.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareFormatsTest,
    ::testing::Values(
        CompareCase{"Identical", Pcm16(), Pcm16(), 0},
        CompareCase{"OnlyActiveDiffers", Pcm16(), {16000, 1, 2, 2, 1, false}, 0},
        CompareCase{"Pcm16ToFloat32", Pcm16(), Float32(), 0},
        CompareCase{"Float32ToPcm16", Float32(), Pcm16(), 0},
        CompareCase{"RateBeforeChannels", Pcm16(1), {48000, 2, 2, 2, 1, true}, 1},
        CompareCase{"ChannelsDiffer", Pcm16(1), Float32(2), 2},
        CompareCase{"Pcm3ByteSource", {16000, 1, 3, 3, 1, true}, Pcm16(), 3},
        CompareCase{"Pcm3ByteTarget", Float32(), {16000, 1, 3, 3, 1, true}, 3},
        CompareCase{"Float2ByteSource", {16000, 1, 2, 2, 3, true}, Pcm16(), 3},
        CompareCase{"Float2ByteTarget", Pcm16(), {16000, 1, 2, 2, 3, true}, 3},
        CompareCase{"Pcm8ByteTarget", Pcm16(), {16000, 1, 8, 8, 1, true}, 3},
        CompareCase{"Tag2Source", {16000, 1, 2, 2, 2, true}, Pcm16(), 3},
        CompareCase{"Tag2Target", Pcm16(), {16000, 1, 2, 2, 2, true}, 3},
        // An unknown tag passes when both formats are identical.
        CompareCase{"IdenticalUnknownTag", {16000, 1, 3, 3, 2, true}, {16000, 1, 3, 3, 2, true}, 0},
        CompareCase{
            "OnlyValidBytesDiffer", {16000, 1, 3, 4, 1, true}, {16000, 1, 4, 4, 1, true}, 0},
        CompareCase{"Pcm8ToFloat64", {16000, 2, 1, 1, 1, true}, {16000, 2, 8, 8, 3, true}, 0}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(BytesPerFrame, ContainerTimesChannelsWhenActive) {
  EXPECT_EQ(BytesPerFrame(Pcm16(3)), 6u);
  EXPECT_EQ(BytesPerFrame(Float32(8)), 32u);
  // 65535 * 8 = 524280 does not fit in 16 bits, so the product must be formed in a wider type than
  // the channel count.
  EXPECT_EQ(BytesPerFrame({16000, 65535, 8, 8, 3, true}), 524280u);
  // Without the active flag the result is 0, not 4 * 2 = 8.
  EXPECT_EQ(BytesPerFrame({16000, 4, 2, 2, 1, false}), 0u);
}

}  // namespace
}  // namespace wave_io
