#include "tuning_framework/parameter_word.h"

#include <cmath>

namespace tunable {

std::int16_t ParameterWord(float value, float scale) {
  const float scaled = value * scale;
  const float t = value >= 0.0f ? scaled + 0.5f : scaled - 0.5f;
  // Clamp before converting: a float outside the int range (or NaN) has no
  // defined conversion. Inside the range, truncation then saturation gives
  // the same word as clamping here.
  if (std::isnan(t)) return 0;
  if (t >= 32767.0f) return 32767;
  if (t <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(static_cast<int>(t));
}

void WriteWord(void* destination, std::uint16_t word) {
  auto* out = static_cast<unsigned char*>(destination);
  out[0] = static_cast<unsigned char>(word & 0xFFu);
  out[1] = static_cast<unsigned char>(word >> 8);
}

std::uint16_t ReadWord(const void* source) {
  const auto* in = static_cast<const unsigned char*>(source);
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

}  // namespace tunable
