// The 16-bit fixed-point range that the engine keeps for delay-line samples
// and normalised residuals, and the hold counters that track samples beyond
// a limit. Shared by the plain units and the optimised path.
#pragma once

// Its inline functions are static: the vector units (built with -mavx2 or
// -mavx512f) include this header, and an out-of-line copy of theirs must
// not stand in for the other units' (the linker keeps one of each inline
// function, and that one may be built for an instruction set the CPU lacks).

#include <cstdint>

namespace tamvox::engine {

inline constexpr float kSampleMax = 32767.0f / 32768.0f;
inline constexpr float kSampleMin = -1.0f;

// x limited to [-1.0, 32767/32768], asymmetric as in 16-bit fixed point.
static inline float limit_sample(float x) {
  if (x > kSampleMax) return kSampleMax;
  if (x < kSampleMin) return kSampleMin;
  return x;
}

// Reloads the countdown with the band's length when the magnitude exceeds the
// limit, else counts it down towards 0.
static inline void update_hold(std::int16_t& hold, float magnitude, float limit, int length) {
  if (magnitude > limit) {
    hold = static_cast<std::int16_t>(length);
  } else if (hold > 0) {
    hold = static_cast<std::int16_t>(hold - 1);
  }
}

}  // namespace tamvox::engine
