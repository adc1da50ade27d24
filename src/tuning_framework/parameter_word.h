// Conversion between tuning values and the 16-bit little-endian words of a
// parameter block.
#pragma once

#include <cstdint>

namespace tunable {

// v * scale rounded half away from zero, truncated toward zero and saturated
// to -32768..32767, all in single precision. NaN gives 0 and values beyond
// the int16 range saturate without an out-of-range integer conversion.
std::int16_t ParameterWord(float value, float scale);

void WriteWord(void* destination, std::uint16_t word);
std::uint16_t ReadWord(const void* source);

}  // namespace tunable
