// Rounding and saturation of parameter words, and the word byte order.
#include "tuning_framework/parameter_word.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks how a float becomes a 16-bit parameter word and in which byte order words are stored. A
// table of value, fractional bits and expected word drives the rounding and saturation checks.
// Separate tests pin the single-precision sum and the pair WriteWord and ReadWord.
struct WordCase {
  float value;
  int fractional_bits;
  int word;
};

TEST(ParameterWord, RoundsHalfAwayFromZeroAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const WordCase cases[] = {
      {2.5f, 0, 3},
      {-2.5f, 0, -3},
      {2.4f, 0, 2},
      {-2.4f, 0, -2},
      {-0.5f, 0, -1},
      {0.0f, 0, 0},
      {-0.0f, 0, 0},
      {1.0f, 15, 32767},  // 32768.5 saturates
      {-1.0f, 15, -32768},
      {0.95f, 15, 31130},
      {0.97f, 15, 31785},
      {32767.0f / 32768.0f, 15, 32767},
      {7.0f, 12, 28672},
      {4.0f, 10, 4096},
      {31.0f, 10, 31744},
      {32766.6f, 0, 32767},
      {-32768.4f, 0, -32768},
      {40000.0f, 0, 32767},
      {-40000.0f, 0, -32768},
      // Beyond the int range: no undefined conversion, just the saturated ends.
      {3.0e9f, 0, 32767},
      {-3.0e9f, 0, -32768},
      {1.0e30f, 15, 32767},
      {inf, 0, 32767},
      {-inf, 15, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const WordCase& c : cases) {
    // The bit count turns into a scale of 2 to that power: 0.95 with 15 bits is 0.95 * 32768 =
    // 31129.6, which rounds to 31130.
    EXPECT_EQ(tunable::ParameterWord(c.value, std::ldexp(1.0f, c.fractional_bits)), c.word)
        << "value " << c.value << " F " << c.fractional_bits;
  }
}

TEST(ParameterWord, SumIsFormedInSinglePrecision) {
  // 0.5 - 2^-25 plus 0.5 rounds up to 1.0 in single precision.
  EXPECT_EQ(tunable::ParameterWord(0.49999997f, 1.0f), 1);
}

TEST(ParameterWord, WordsAreLittleEndian) {
  unsigned char bytes[2] = {};
  tunable::WriteWord(bytes, 0x1234);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(tunable::ReadWord(bytes), 0x1234);
  tunable::WriteWord(bytes, 0xFFF7);
  // The cast to a signed 16-bit type turns 0xFFF7, or 65527, into 65527 - 65536 = -9.
  EXPECT_EQ(static_cast<std::int16_t>(tunable::ReadWord(bytes)), -9);
}

}  // namespace
