#include "clock_skew/fractional_delay.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamvox::clock_skew {
namespace {

constexpr double kCutoff = 0.45;  // of the sample rate
constexpr double kKaiserBeta = 6.0;

// Modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// The kernel between rows `phase` and `phase` + 1, blended by `blend`, applied
// to the window: tap i weighs x_i by a_i + blend (b_i - a_i). Four partial
// sums in a fixed order, sum j = (x_j k_j + x_j+4 k_j+4) + (x_j+8 k_j+8 +
// x_j+12 k_j+12), then (s0 + s1) + (s2 + s3): the same result on every
// build, in a tree so that the additions wait on each other little. On
// x86-64 the four sums are the four lanes of SSE registers, which do exactly
// these operations in this order.
static_assert(kFractionalTaps == 16);
float blended_dot(const float* x, const float* a, const float* b, float blend) {
#if defined(__SSE2__)
  const __m128 t = _mm_set1_ps(blend);
  __m128 p[4];
  for (int q = 0; q < 4; ++q) {
    const __m128 lower = _mm_loadu_ps(a + 4 * q);
    const __m128 k = _mm_add_ps(lower, _mm_mul_ps(t, _mm_sub_ps(_mm_loadu_ps(b + 4 * q), lower)));
    p[q] = _mm_mul_ps(_mm_loadu_ps(x + 4 * q), k);
  }
  const __m128 sums = _mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3]));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sums);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
  float k[kFractionalTaps];
  for (int i = 0; i < kFractionalTaps; ++i) k[i] = a[i] + blend * (b[i] - a[i]);
  float s[4];
  for (int j = 0; j < 4; ++j) {
    s[j] = (x[j] * k[j] + x[j + 4] * k[j + 4]) + (x[j + 8] * k[j + 8] + x[j + 12] * k[j + 12]);
  }
  return (s[0] + s[1]) + (s[2] + s[3]);
#endif
}

}  // namespace

void build_fractional_kernel(FractionalKernel& kernel) {
  const double reach = kFractionalReach;
  const double windowScale = 1.0 / bessel_i0(kKaiserBeta);
  for (int p = 0; p <= kFractionalPhases; ++p) {
    const double fraction = static_cast<double>(p) / kFractionalPhases;
    double row[kFractionalTaps];
    double sum = 0.0;
    for (int i = 0; i < kFractionalTaps; ++i) {
      // Distance of tap i's sample from the evaluated position.
      const double t = static_cast<double>(i) - (reach - 1.0) - fraction;
      const double a = 2.0 * kCutoff * t;
      const double sinc = a == 0.0 ? 1.0 : std::sin(std::numbers::pi * a) / (std::numbers::pi * a);
      const double edge = t / reach;
      const double window =
          edge * edge >= 1.0 ? 0.0
                             : bessel_i0(kKaiserBeta * std::sqrt(1.0 - edge * edge)) * windowScale;
      row[i] = sinc * window;
      sum += row[i];
    }
    for (int i = 0; i < kFractionalTaps; ++i) kernel.taps[p][i] = static_cast<float>(row[i] / sum);
  }
}

namespace {

inline float interpolate(const FractionalKernel& kernel, const float* x, long whole,
                         double fraction) {
  const double scaled = fraction * kFractionalPhases;
  int phase = static_cast<int>(scaled);
  if (phase >= kFractionalPhases) phase = kFractionalPhases - 1;
  const float blend = static_cast<float>(scaled - phase);
  const float* window = x + whole - (kFractionalReach - 1);
  return blended_dot(window, kernel.taps[phase], kernel.taps[phase + 1], blend);
}

}  // namespace

float interpolate_at(const FractionalKernel& kernel, const float* x, long whole, double fraction) {
  return interpolate(kernel, x, whole, fraction);
}

void interpolate_run(const FractionalKernel& kernel, const float* x, long whole, double fraction,
                     double step, int count, float* out, int stride) {
  for (int i = 0; i < count; ++i) {
    out[static_cast<std::ptrdiff_t>(i) * stride] = interpolate(kernel, x, whole, fraction);
    // The next position, its fraction kept in [0, 1).
    fraction += step;
    whole += 1;
    if (fraction >= 1.0) {
      fraction -= 1.0;
      whole += 1;
    } else if (fraction < 0.0) {
      fraction += 1.0;
      whole -= 1;
    }
  }
}

}  // namespace tamvox::clock_skew
