// The correctly rounded binary32 log2 and 2^x to check the engine's own
// against: the C library's double function rounded once to float; where that
// value lies so close to a tie between two floats that its own error could
// put it on the wrong side, the long double function the same way; where
// that is still too close, MPFR's correctly rounded result (when built with
// MPFR) or, without it, no answer.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#ifdef TAMVOX_HAVE_MPFR
#include <mpfr.h>
#endif

namespace tamvox::engine::testing {

// The C library's double log2 and exp2 are within two units of double's last
// place, its long double ones within a few units of theirs (64 bits on
// x86-64, 113 on aarch64); a value within 2^8 units of a tie, relatively,
// counts as undecided at that precision.
inline constexpr double kDoubleGuard = 0x1p-45;
inline const long double kLongDoubleGuard =
    std::ldexp(1.0L, 8 - std::numeric_limits<long double>::digits);

// The float nearest v, unless v lies within guard * |v| of a tie between two
// floats (both ties are exact in double: a float has 24 bits).
template <typename Real>
std::optional<float> round_decided(Real v, Real relative_guard) {
  const float f = static_cast<float>(v);
  const Real guard = std::fabs(v) * relative_guard;
  if (std::isinf(f)) {
    // The tie between the largest float and the next power of two.
    const Real tie =
        static_cast<Real>(std::numeric_limits<float>::max()) + static_cast<Real>(0x1p103);
    if (std::fabs(v - tie) <= guard) return std::nullopt;
    return f;
  }
  if (v == static_cast<Real>(f)) return f;
  const Real below = std::nextafter(f, -std::numeric_limits<float>::infinity());
  const Real above = std::nextafter(f, std::numeric_limits<float>::infinity());
  const Real tie_below = (static_cast<Real>(f) + below) / 2;
  const Real tie_above = (static_cast<Real>(f) + above) / 2;
  if (std::fabs(v - tie_below) <= guard || std::fabs(v - tie_above) <= guard) return std::nullopt;
  return f;
}

#ifdef TAMVOX_HAVE_MPFR
// MPFR as binary32: 24 bits, subnormals included.
template <typename Function>
float mpfr_binary32(float x, Function function) {
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(-148);
  mpfr_set_emax(128);
  mpfr_t in, out;
  mpfr_init2(in, 24);
  mpfr_init2(out, 24);
  mpfr_set_flt(in, x, MPFR_RNDN);
  int inexact = function(out, in, MPFR_RNDN);
  inexact = mpfr_check_range(out, inexact, MPFR_RNDN);
  mpfr_subnormalize(out, inexact, MPFR_RNDN);
  const float result = mpfr_get_flt(out, MPFR_RNDN);
  mpfr_clear(in);
  mpfr_clear(out);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return result;
}
#endif

// Correctly rounded log2(x) for every float; nullopt only when undecided
// without MPFR.
inline std::optional<float> reference_log2(float x) {
  if (std::isnan(x) || x < 0.0f) return std::numeric_limits<float>::quiet_NaN();
  if (x == 0.0f) return -std::numeric_limits<float>::infinity();
  if (std::isinf(x)) return x;
  std::optional<float> decided = round_decided(std::log2(static_cast<double>(x)), kDoubleGuard);
  if (!decided) decided = round_decided(std::log2(static_cast<long double>(x)), kLongDoubleGuard);
#ifdef TAMVOX_HAVE_MPFR
  if (!decided) return mpfr_binary32(x, mpfr_log2);
#endif
  return decided;
}

// Correctly rounded 2^x for every float, as reference_log2.
inline std::optional<float> reference_exp2(float x) {
  if (std::isnan(x)) return x;
  if (x >= 128.0f) return std::numeric_limits<float>::infinity();
  if (x < -151.0f) return 0.0f;
  // An integer's power is exact (2^-150 is itself the tie between 0 and the
  // least subnormal): one conversion rounds it.
  if (x == std::nearbyint(x)) return static_cast<float>(std::ldexp(1.0L, static_cast<int>(x)));
  std::optional<float> decided = round_decided(std::exp2(static_cast<double>(x)), kDoubleGuard);
  if (!decided) decided = round_decided(std::exp2(static_cast<long double>(x)), kLongDoubleGuard);
#ifdef TAMVOX_HAVE_MPFR
  if (!decided) return mpfr_binary32(x, mpfr_exp2);
#endif
  return decided;
}

// Same result: equal bits, or both NaN.
inline bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace tamvox::engine::testing
