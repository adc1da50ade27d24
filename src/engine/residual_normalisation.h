// The normalisation of a band's residuals before its coefficient step, one
// definition for the plain update and both optimised drivers: each residual
// times the block's mean step, times 2^shift, limited to the sample range.
// The shift is nr_shl_norm plus the window energy's exponent
// (energy_exponent(), coefficient_update.cc).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/engine.h"
#include "engine/fixed_point_limits.h"

// Internal linkage: the lane-per-band frame is built with AVX-512 as well,
// and the linker must not keep that copy for every other unit.
namespace tamvox::engine {
namespace {

// 2^s for -126 <= s <= 127, from its bits.
inline float power_of_two(int s) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(s + 127) << 23);
}

// 2^nr_shl_norm, the window energy's scale: from its bits where it is a
// normal float (always, for the shifts the parameters give), which is
// ldexp(1, s) exactly without the library call.
inline float normalisation_scale(int s) {
  return s >= -126 && s <= 127 ? power_of_two(s) : std::ldexp(1.0f, s);
}

// Calls body(normalise), where normalise(e) is one residual normalised; the
// shift's range is tested once, so that body's uses take no test. Within the
// float powers of two (subnormal ones too) the scale is a multiplier: x * 2^s
// and ldexp(x, s) are the same correctly rounded value whenever 2^s is a
// float. Beyond them ldexp scales exactly with one rounding, so a large shift
// applied to a zero residual gives 0 instead of 0 times an overflowed power
// of two, and a small one applied to a large residual does not flush it to 0.
template <typename Body>
inline void with_residual_normaliser(float mean_step, int shift, Body body) {
  const auto by_factor = [mean_step](float factor) {
    return [mean_step, factor](float e) { return limit_sample((e * mean_step) * factor); };
  };
  if (shift >= -126 && shift <= 127) {
    body(by_factor(power_of_two(shift)));
  } else if (shift >= -149 && shift < -126) {
    body(by_factor(std::ldexp(1.0f, shift)));
  } else {
    body([mean_step, shift](float e) { return limit_sample(std::ldexp(e * mean_step, shift)); });
  }
}

// `values` residuals e into u.
inline void normalise_residuals(float mean_step, int shift, const float* e, float* u, int values) {
  with_residual_normaliser(mean_step, shift, [&](auto normalise) {
    for (int k = 0; k < values; ++k) u[k] = normalise(e[k]);
  });
}

// energy_exponent() from the float's bits. Away from the powers of two, that
// is with the significand in [1 + 2^-10, 2 - 2^-10], log2 |E| lies at least
// 0.0014 from an integer, far more than the rounding of log2_rounded (half an
// ulp, at most 2^-17 here), so its floor or ceiling follows from the binary
// exponent alone; elsewhere the plain function decides.
inline int energy_exponent_from_bits(float energy) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(energy);
  const std::uint32_t biased = (bits >> 23) & 0xffu;
  const std::uint32_t fraction = bits & 0x7fffffu;
  constexpr std::uint32_t kMargin = 1u << 13;  // 2^-10 of the significand
  // (0, subnormals, infinities and NaNs fail the test too.)
  if (biased != 0 && biased != 0xffu && fraction >= kMargin && fraction <= 0x7fffffu - kMargin) {
    const int k = static_cast<int>(biased) - 127;  // floor(log2 |E|)
    return -k - 1;                                 // for E < 0 too: -ceil(log2 |E|) = -(k + 1)
  }
  return energy_exponent(energy);
}

}  // namespace
}  // namespace tamvox::engine
