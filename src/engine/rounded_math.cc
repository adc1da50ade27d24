// The special inputs of the engine's log2 and exp2; the common path and the
// method are in rounded_math.h.
#include "engine/rounded_math.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace tamvox::engine::rounded_math {

float log2_special(float x) {
  std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  if (u - 1u >= 0x7f7fffffu) {                          // +-0, negative, +inf or NaN
    if ((u & 0x7fffffffu) > 0x7f800000u) return x + x;  // NaN, quietened
    if ((u & 0x7fffffffu) == 0) return -std::numeric_limits<float>::infinity();
    if (u == 0x7f800000u) return x;
    return std::numeric_limits<float>::quiet_NaN();
  }
  // Subnormal: bring the leading bit to bit 23, where it reads as the least
  // normal exponent, and count the shift into the bias.
  const int shift = std::countl_zero(u) - 8;
  u <<= shift;
  return log2_of_bits(u, 127 + shift);
}

float exp2_special(float x) {
  if (x != x) return x + x;
  if (x >= 128.0f) return std::numeric_limits<float>::infinity();
  if (x <= -150.0f) return 0.0f;
  return exp2_in_range(x);  // the subnormal results
}

}  // namespace tamvox::engine::rounded_math
