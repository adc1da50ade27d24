#include "clock_skew/fractional_delay.h"

#include <cmath>
#include <numbers>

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

// Four partial sums in a fixed order: the same result on every build.
float dot(const float* x, const float* h) {
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (int i = 0; i < kFractionalTaps; i += 4) {
    s0 = s0 + x[i] * h[i];
    s1 = s1 + x[i + 1] * h[i + 1];
    s2 = s2 + x[i + 2] * h[i + 2];
    s3 = s3 + x[i + 3] * h[i + 3];
  }
  return (s0 + s1) + (s2 + s3);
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

float interpolate_at(const FractionalKernel& kernel, const float* x, long whole, double fraction) {
  const double scaled = fraction * kFractionalPhases;
  int phase = static_cast<int>(scaled);
  if (phase >= kFractionalPhases) phase = kFractionalPhases - 1;
  const float blend = static_cast<float>(scaled - phase);
  const float* window = x + whole - (kFractionalReach - 1);
  const float a = dot(window, kernel.taps[phase]);
  const float b = dot(window, kernel.taps[phase + 1]);
  return a + blend * (b - a);
}

}  // namespace tamvox::clock_skew
