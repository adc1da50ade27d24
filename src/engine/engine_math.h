// The two numeric helpers that every engine unit shares: the shift smoother
// and the log level. Both keep the single-precision arithmetic of the engine;
// the logarithm is the engine's own, correctly rounded.
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

#include <cstdint>

#include "engine/rounded_math.h"

namespace tamvox::engine {

// D = 2^((-s) mod 64), formed from an unsigned 64-bit 1 so that positive and
// very negative shifts wrap the way the fixed-point design's shifts did.
static inline float shift_divisor(int s) {
  const unsigned amount = static_cast<unsigned>(((-s) % 64 + 64) % 64);
  return static_cast<float>(std::uint64_t{1} << amount);
}

// v + (x - v) / D, with the attack shift when x - v >= 0 and the decay shift
// otherwise.
static inline float shift_smooth(float v, float x, int attack, int decay) {
  const float diff = x - v;
  const int s = diff >= 0.0f ? attack : decay;
  return v + diff / shift_divisor(s);
}

// log2(x) + 32 for x > 0, else 0. One unit is a factor of 2 in level.
static inline float log_level(float x) {
  return x > 0.0f ? log2_rounded(x) + 32.0f : 0.0f;
}

}  // namespace tamvox::engine
