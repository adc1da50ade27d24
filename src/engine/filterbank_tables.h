// Constant tables and configuration of the 11-channel analysis and synthesis
// filterbank. The tables are shared, read-only, by every engine.
#pragma once

#include <cstdint>

namespace tamvox::engine {

inline constexpr std::int16_t kTransformLength = 11;        // M
inline constexpr std::int16_t kPrototypeTapsPerBranch = 7;  // T
inline constexpr int kPrototypeLength = 77;                 // M * T
inline constexpr float kAnalysisGain = 2979.0f / 32768.0f;  // 1/11 in steps of 2^-15

// Low-pass prototype h[0..76], each value a multiple of 2^-15.
extern const float kPrototypeFilter[kPrototypeLength];

// (cos, sin) of 2*pi*j/11 for j = 1..11, stored from index 0 as pairs and
// quantised to multiples of 2^-15; entry 11 (angle 0) is (32767/32768, 0).
extern const float kTwiddles[2 * kTransformLength];

}  // namespace tamvox::engine
