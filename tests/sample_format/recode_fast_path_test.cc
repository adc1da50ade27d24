// The 16-bit PCM <-> single float conversions run on their own loops; these
// cases hold them to the general conversion rule over dense sets of values,
// odd lengths, several channels and unaligned areas.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sample_format/recode.h"
#include "sample_format/recode_fast_paths.h"

namespace wave_io {
namespace {

constexpr std::uint8_t kGuard = 0x5A;

SampleFormat Pcm16(std::uint16_t channels) {
  return {16000, channels, 2, 2, kFormatTagPcm, true};
}
SampleFormat Float32(std::uint16_t channels) {
  return {16000, channels, 4, 4, kFormatTagFloat, true};
}
SampleFormat Float64(std::uint16_t channels) {
  return {16000, channels, 8, 8, kFormatTagFloat, true};
}

// The conversion rule, written out in double: 32768 x + 0.5 rounded to
// single precision, NaN to 0, clamped to the 16-bit range, truncated.
std::int16_t RuleFloatToPcm16(float x) {
  const float y = x * 32768.0f + 0.5f;
  if (std::isnan(y)) return 0;
  const double wide = y;
  if (wide >= 32767.0) return 32767;
  if (wide <= -32768.0) return -32768;
  return static_cast<std::int16_t>(std::trunc(wide));
}

// Every float in [-2, 2] at a stride of bit patterns, every value within a
// few steps of the points where the result changes near 0 and both ends of
// the range, and the special values.
std::vector<float> DenseFloats() {
  std::vector<float> values;
  for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(2.0f); bits += 4099) {
    const float x = std::bit_cast<float>(bits);
    values.push_back(x);
    values.push_back(-x);
  }
  const int edges[] = {-32769, -32768, -32767, -32766, -2, -1, 0, 1, 2, 32766, 32767, 32768};
  for (int k : edges) {
    for (double offset : {-0.5, 0.0}) {
      float x = static_cast<float>((k + offset) / 32768.0);
      for (int step = 0; step < 64; ++step) x = std::nextafter(x, -10.0f);
      for (int step = 0; step < 128; ++step) {
        values.push_back(x);
        x = std::nextafter(x, 10.0f);
      }
    }
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::uint32_t nans[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u,
                                0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FA5A5A5u};
  for (std::uint32_t bits : nans) values.push_back(std::bit_cast<float>(bits));
  const float specials[] = {kInf,
                            -kInf,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            -0.0f,
                            1e10f,
                            -1e10f,
                            65536.0f,
                            -65536.0f};
  values.insert(values.end(), std::begin(specials), std::end(specials));
  return values;
}

// Through Recode (the vector loop where there is one) and through the plain
// loop that stands in for it elsewhere and finishes its tail.
TEST(RecodeFastPath, FloatToPcm16FollowsTheRuleOverADenseSet) {
  const std::vector<float> values = DenseFloats();
  std::vector<std::int16_t> viaRecode(values.size());
  ASSERT_EQ(Recode(Float32(1), values.size(), values.data(), Pcm16(1), viaRecode.size(),
                   viaRecode.data()),
            kRecodeOk);
  std::vector<std::int16_t> viaPlain(values.size());
  recode_fast::Float32ToPcm16Plain(reinterpret_cast<const std::uint8_t*>(values.data()),
                                   reinterpret_cast<std::uint8_t*>(viaPlain.data()), values.size());
  for (const std::vector<std::int16_t>* out : {&viaRecode, &viaPlain}) {
    SCOPED_TRACE(out == &viaRecode ? "Recode" : "plain loop");
    int wrong = 0;
    for (std::size_t i = 0; i < values.size() && wrong < 10; ++i) {
      if ((*out)[i] != RuleFloatToPcm16(values[i])) {
        ++wrong;
        ADD_FAILURE() << "x bits 0x" << std::hex << std::bit_cast<std::uint32_t>(values[i])
                      << std::dec << ": " << (*out)[i] << " instead of "
                      << RuleFloatToPcm16(values[i]);
      }
    }
  }
}

// The general kernel to double is exact for every 16-bit value, so narrowing
// its result must give the single-float path's result.
TEST(RecodeFastPath, EverySixteenBitValueMatchesTheDoublePath) {
  std::vector<std::int16_t> samples;
  for (int s = -32768; s <= 32767; ++s) samples.push_back(static_cast<std::int16_t>(s));
  std::vector<float> single(samples.size());
  std::vector<double> wide(samples.size());
  ASSERT_EQ(
      Recode(Pcm16(1), samples.size(), samples.data(), Float32(1), single.size(), single.data()),
      kRecodeOk);
  ASSERT_EQ(Recode(Pcm16(1), samples.size(), samples.data(), Float64(1), wide.size(), wide.data()),
            kRecodeOk);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(single[i]),
              std::bit_cast<std::uint32_t>(static_cast<float>(wide[i])))
        << "sample " << samples[i];
    ASSERT_EQ(single[i], static_cast<float>(samples[i]) / 32768.0f) << "sample " << samples[i];
  }
}

// Odd frame counts and channel counts, areas at every byte offset: each
// sample lands in its own place and nothing past the end is written.
TEST(RecodeFastPath, OddLengthsAndUnalignedAreasConvertEverySample) {
  const std::uint64_t frameCounts[] = {1, 3, 7, 17, 160, 161};
  const std::uint16_t channelCounts[] = {1, 2, 3};
  for (std::uint64_t frames : frameCounts) {
    for (std::uint16_t channels : channelCounts) {
      for (std::size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(::testing::Message()
                     << frames << " frames, " << channels << " channels, offset " << offset);
        const std::size_t n = frames * channels;
        std::vector<std::uint8_t> pcm(offset + 2 * n + 8, kGuard);
        for (std::size_t i = 0; i < n; ++i) {
          const auto s = static_cast<std::int16_t>(i * 7919u - 32768u);
          std::memcpy(pcm.data() + offset + 2 * i, &s, 2);
        }
        std::vector<std::uint8_t> floats(offset + 4 * n + 8, kGuard);
        ASSERT_EQ(Recode(Pcm16(channels), frames, pcm.data() + offset, Float32(channels), frames,
                         floats.data() + offset),
                  kRecodeOk);
        std::vector<std::uint8_t> back(offset + 2 * n + 8, kGuard);
        ASSERT_EQ(Recode(Float32(channels), frames, floats.data() + offset, Pcm16(channels), frames,
                         back.data() + offset),
                  kRecodeOk);
        for (std::size_t i = 0; i < n; ++i) {
          std::int16_t s;
          float x;
          std::int16_t r;
          std::memcpy(&s, pcm.data() + offset + 2 * i, 2);
          std::memcpy(&x, floats.data() + offset + 4 * i, 4);
          std::memcpy(&r, back.data() + offset + 2 * i, 2);
          ASSERT_EQ(x, static_cast<float>(s) / 32768.0f) << "sample " << i;
          ASSERT_EQ(r, RuleFloatToPcm16(x)) << "sample " << i;
        }
        for (std::size_t i = 0; i < offset; ++i) {
          ASSERT_EQ(floats[i], kGuard);
          ASSERT_EQ(back[i], kGuard);
        }
        for (std::size_t i = offset + 4 * n; i < floats.size(); ++i) ASSERT_EQ(floats[i], kGuard);
        for (std::size_t i = offset + 2 * n; i < back.size(); ++i) ASSERT_EQ(back[i], kGuard);
      }
    }
  }
}

}  // namespace
}  // namespace wave_io
